// Long fuzzing of the compressed bitmap stream ("XDBM") and the BMP form
// beneath it, for the sanitizer build: random bitmaps are written, their
// bytes mutated (byte changes, bit flips, cuts, repeated and inserted runs)
// and read back; a read either yields a bitmap or raises the class
// library's exception, never anything worse. Files named on the command
// line are read as streams first (a corpus).
//
//   ui_core_stream_fuzz [--iterations N] [--seed S] [FILE...]
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ui/core/bitmaps.h"
#include "ui/core/units.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ui::core::TcxBitmap;
using ui::core::TcxBitmap32;

bool ReadBack(const Bytes& bytes) {
  platform::classlib::TMemoryStream stream;
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TcxBitmap32 bitmap;
  try {
    bitmap.ReadData(stream);
  } catch (const platform::classlib::Exception&) {
    return false;
  }
  if (stream.Position() > stream.Size()) {
    std::fprintf(stderr, "read past the stream's end\n");
    std::abort();
  }
  return true;
}

Bytes Written(std::mt19937& random) {
  const bool wide = random() % 2 == 0;
  std::unique_ptr<TcxBitmap> bitmap =
      wide ? std::make_unique<TcxBitmap32>() : std::make_unique<TcxBitmap>(0, 0, platform::gui::TPixelFormat::pf24bit);
  bitmap->SetSize(1 + static_cast<int>(random() % 40), 1 + static_cast<int>(random() % 40));
  const uint32_t palette[3] = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()), 0};
  for (int y = 0; y < bitmap->Height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->Image().scanLine(y));
    for (int x = 0; x < bitmap->Width(); ++x) {
      uint32_t v = random() % 4 == 0 ? static_cast<uint32_t>(random()) : palette[random() % 3];
      if (!wide) v |= 0xFF000000u;
      row[x] = v;
    }
  }
  bitmap->SetCompressData(random() % 8 != 0);
  platform::classlib::TMemoryStream stream;
  bitmap->WriteData(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

void Mutate(Bytes& bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0: bytes[at] = static_cast<uint8_t>(random()); break;
      case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
      case 2: bytes.resize(at); break;
      case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), random() % 64, static_cast<uint8_t>(random())); break;
      case 4: bytes[at] = static_cast<uint8_t>(random() % 2 ? 0x7D : 0xFD); break;  // the longest runs
      default: {
        const size_t len = std::min<size_t>(bytes.size() - at, 1 + random() % 16);
        const Bytes copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random() % bytes.size()), copy.begin(), copy.end());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ui::core::UnitsScope units;
  long iterations = 100000;
  unsigned seed = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      iterations = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::atol(argv[++i]));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    ReadBack(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  std::mt19937 random(seed);
  long accepted = 0;
  for (long i = 0; i < iterations; ++i) {
    Bytes bytes = Written(random);
    Mutate(bytes, random);
    accepted += ReadBack(bytes) ? 1 : 0;
  }
  std::printf("%ld streams read, %ld of them accepted\n", iterations, accepted);
  return 0;
}
