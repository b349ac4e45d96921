// The floor of a compiler's own file work, for the benchmarks: reads the
// input in 60 KiB pieces (READS times over, 1 unless told) and writes the
// first bytes of what it read to each output as it goes (an output larger
// than what was read takes its last piece again until it is whole), under a
// temporary name that is renamed over the output at the end, as the kit's
// staged outputs are.
//
//   staged_copy [--reads=READS] INPUT OUTPUT=BYTES...
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  struct Output {
    std::string name, temp;
    size_t size = 0, written = 0;
    int fd = -1;
  };
  int reads = 1, first = 1;
  if (argc > 1 && std::string(argv[1]).rfind("--reads=", 0) == 0) {
    reads = std::atoi(argv[1] + 8);
    first = 2;
  }
  if (argc < first + 2 || reads < 1) {
    std::fprintf(stderr, "usage: staged_copy [--reads=READS] INPUT OUTPUT=BYTES...\n");
    return 2;
  }
  std::vector<Output> outs;
  for (int i = first + 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.rfind('=');
    if (eq == std::string::npos) return 2;
    Output o;
    o.name = arg.substr(0, eq);
    o.temp = o.name + ".staged";
    o.size = std::stoul(arg.substr(eq + 1));
    unlink(o.temp.c_str());  // a stopped run's
    o.fd = open(o.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (o.fd < 0) return 1;
    outs.push_back(o);
  }
  static char buffer[60 * 1024];
  for (int pass = 0; pass < reads; ++pass) {
    int in = open(argv[first], O_RDONLY);
    if (in < 0) return 1;
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) {
      for (Output& o : outs) {
        size_t take = std::min(o.size - o.written, static_cast<size_t>(n));
        if (take && write(o.fd, buffer, take) != static_cast<ssize_t>(take)) return 1;
        o.written += take;
      }
    }
    close(in);
  }
  for (Output& o : outs)
    while (o.written < o.size) {
      size_t take = std::min(o.size - o.written, sizeof buffer);
      if (write(o.fd, buffer, take) != static_cast<ssize_t>(take)) return 1;
      o.written += take;
    }
  for (Output& o : outs)
    if (close(o.fd) != 0 || o.written != o.size || rename(o.temp.c_str(), o.name.c_str()) != 0)
      return 1;
  return 0;
}
