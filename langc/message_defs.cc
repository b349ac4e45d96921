#include "langc/message_defs.h"

#include <algorithm>

#include "common/str_util.h"
#include "common/stream_util.h"
#include "host/dos_case.h"
#include "langc/lang_format.h"

std::string MessageText(std::string_view afterComma) {
  std::string_view text = Trimmed(afterComma);
  if (!text.empty() && text[0] == '\'') {
    text.remove_prefix(1);
    if (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  }
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < kMaxMessageText; ++i) {
    if (text[i] != '^') {
      out += text[i];
    } else if (i + 1 < text.size()) {
      out += static_cast<char>(static_cast<unsigned char>(text[++i]) - 64);
    }
  }
  return out;
}

std::string MessageSourceText(std::string_view text) {
  std::string body;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '^') {
      body += '^';
      body += static_cast<char>(b + 64);
    } else {
      body += c;
    }
  }
  bool quoted = !text.empty() && (text.front() == ' ' || text.back() == ' ' || text[0] == '\'');
  return quoted ? "'" + body + "'" : body;
}

void ReadMessageDefinitions(BufStream& source, MessageDefinitions& defs) {
  String255 spill;
  int32_t next = 0;
  int lineNo = 0;
  std::vector<std::string> comments;
  // About one message in every 24 bytes: the table is made once, not grown.
  auto expected = static_cast<size_t>(std::max<int64_t>(source.FullSize(), 0) / 24);
  defs.byKey.reserve(expected);
  defs.order.reserve(expected);
  while (source.status == kStOk && !AtEndOfText(source)) {
    std::string_view line = Trimmed(ReadLineView(source, spill, kMessageSourceRules));
    ++lineNo;
    if (line.empty()) {
      comments.clear();
      continue;
    }
    if (line[0] == ';') {
      comments.emplace_back(Trimmed(line.substr(1)));
      continue;
    }
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;  // the compiler stops there
    std::string_view name = line.substr(0, std::min<size_t>(comma, kMessageNameLimit));
    int32_t number = StrToInt(name);
    std::string key;
    MessageDefinition d{std::string(name), number, lineNo, MessageText(line.substr(comma + 1)),
                        std::move(comments)};
    comments.clear();
    if (number != 0) {
      key = "#" + std::to_string(number);
      d.name.clear();
    } else {
      d.number = next++;
      key = UpperAscii(name);
    }
    if (defs.byKey.emplace(key, d).second) defs.order.push_back(key);
  }
}

std::vector<MessageDifference> CompareMessageDefinitions(const MessageDefinitions& reference,
                                                         const MessageDefinitions& other) {
  std::vector<MessageDifference> out;
  for (const std::string& key : reference.order) {
    const MessageDefinition& d = reference.byKey.at(key);
    auto it = other.byKey.find(key);
    if (it == other.byKey.end())
      out.push_back({MessageDifference::kMissing, &d, nullptr});
    else if (it->second.number != d.number)
      out.push_back({MessageDifference::kRenumbered, &d, &it->second});
  }
  for (const std::string& key : other.order)
    if (!reference.byKey.count(key))
      out.push_back({MessageDifference::kExtra, nullptr, &other.byKey.at(key)});
  return out;
}

namespace {

// Built by appending, to keep clear of a false -Wrestrict in GCC 12.
std::string What(const MessageDefinition& d, std::string (*shown)(std::string_view)) {
  std::string number = std::to_string(d.number);
  if (d.name.empty()) return std::string("message ").append(number);
  return std::string(1, '"').append(shown(d.name)).append("\" (number ").append(number).append(")");
}

}  // namespace

std::string DescribeDifference(const MessageDifference& d, std::string_view referenceShown,
                               std::string (*shown)(std::string_view)) {
  std::string ref(referenceShown);
  switch (d.kind) {
    case MessageDifference::kMissing:
      return "lacks " + What(*d.reference, shown) + ", line " + std::to_string(d.reference->line) +
             " of " + ref;
    case MessageDifference::kRenumbered:
      return "\"" + shown(d.other->name) + "\" is number " + std::to_string(d.other->number) +
             ", " + ref + ":" + std::to_string(d.reference->line) + " gives it " +
             std::to_string(d.reference->number);
    default:
      return What(*d.other, shown) + " is not in " + ref;
  }
}

int DifferenceLine(const MessageDifference& d) {
  return d.kind == MessageDifference::kMissing ? 0 : d.other->line;
}
