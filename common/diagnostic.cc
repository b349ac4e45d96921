/*
 * Builds each diagnostic as one line of text and hands it to the host layer; the long-option
 * warnings take the same path.
 */
#include "common/diagnostic.h"

#include <cstdint>

#include "host/host.h"

void ReportDiagnostic(std::string_view where, Severity severity, std::string_view text) {
  std::string line(where);
  line += severity == Severity::kError ? ": error: " : ": warning: ";
  line += text;
  // Filtered after joining, so a newline in where or text cannot split the line.
  host::Diagnostic(ControlsShown(line), severity == Severity::kWarning);
}

std::string ControlsShown(std::string_view text) {
  std::string out(text);
  // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into '?'.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string SourceLocation(std::string_view file, uint32_t line) {
  return std::string(file) + ":" + std::to_string(line);
}

void WarnAboutLongOptions() {
  for (int i = 1; i <= host::ParamCount(); ++i) {
    std::string p = host::ParamStr(i);
    // A bare "--" matches too.
    if (p.starts_with("--"))
      ReportDiagnostic(host::InvokedName(), Severity::kWarning,
                       "unknown option " + p + ": taken as a name, as any parameter is");
  }
}

std::string WithReason(std::string_view text) {
  std::string reason = host::LastErrorText();
  return reason.empty() ? std::string(text) : std::string(text) + ": " + reason;
}
