// sealed_data_file: a data file that cannot be written or cut, as on a share
// turned read-only while the scan works, for the tests of the qvdatfix
// executable. Copies FILE into a memory file sealed against writing,
// shrinking and growing (memfd_create(2), F_ADD_SEALS), puts a symbolic
// link to it in FILE's place (the original goes), prints "held", and keeps
// it until its standard input ends. Opening the link read/write works;
// every write and truncation fails with EPERM.
//
//   sealed_data_file FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sealed_data_file FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::perror(path.c_str());
    return 1;
  }
  const int fd = memfd_create("TolmData.dat", MFD_ALLOW_SEALING);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    std::perror("memfd");
    return 1;
  }
  const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  if (unlink(path.c_str()) != 0 || symlink(target.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
