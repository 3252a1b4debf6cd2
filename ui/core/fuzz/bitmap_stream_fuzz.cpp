// Long fuzzing of the compressed bitmap stream ("XDBM") and the BMP form
// beneath it, for the sanitizer build: random bitmaps are written, their
// bytes mutated (byte changes, bit flips, cuts, repeated and inserted runs)
// and read back; a read either yields a bitmap or raises the class
// library's exception, never anything worse. Files named on the command
// line are read as streams first (a corpus).
//
//   ui_core_stream_fuzz [--iterations N] [--seed S] [FILE...]
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ui/core/bitmaps.h"
#include "ui/core/fuzz/fuzz_driver.h"
#include "ui/core/units.h"

namespace {

using ui::core::fuzz::Bytes;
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
  ui::core::fuzz::MutateBytes(bytes, random, [&](Bytes& b, size_t at) {
    const unsigned kind = random() % 6;
    if (ui::core::fuzz::CommonEdit(kind, b, at, random)) return;
    switch (kind) {
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), random() % 64, static_cast<uint8_t>(random())); break;
      case 4: b[at] = static_cast<uint8_t>(random() % 2 ? 0x7D : 0xFD); break;  // the longest runs
      default: {
        const size_t len = std::min<size_t>(b.size() - at, 1 + random() % 16);
        const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(random() % b.size()), copy.begin(), copy.end());
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ui::core::UnitsScope units;
  const ui::core::fuzz::FuzzArguments arguments = ui::core::fuzz::ParseFuzzArguments(argc, argv, 100000);
  for (const std::string& name : arguments.files) ReadBack(ui::core::fuzz::ReadCorpusFile(name));
  std::mt19937 random(arguments.seed);
  const long iterations = arguments.iterations;
  long accepted = 0;
  for (long i = 0; i < iterations; ++i) {
    Bytes bytes = Written(random);
    Mutate(bytes, random);
    accepted += ReadBack(bytes) ? 1 : 0;
  }
  std::printf("%ld streams read, %ld of them accepted\n", iterations, accepted);
  return 0;
}
