// Long fuzzing of PNG pictures, for the sanitizer build: PNG files (every
// colour type, with and without Adam7, written by Qt and by us) and "BM"
// bitmap streams are mutated (byte changes, bit flips, cuts, inserted
// runs; most rounds with the chunk CRCs mended so damage reaches the chunk
// data) and loaded through TdxPNGImage; a load either gives a picture or
// raises the class library's exception, never anything worse. Files named
// on the command line are loaded first (a corpus).
//
//   ui_core_png_fuzz [--iterations N] [--seed S] [FILE...]
#include <QBuffer>
#include <QGuiApplication>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/gui/png.h"
#include "ui/core/png_image.h"
#include "ui/core/units.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Load(const Bytes& bytes) {
  platform::classlib::TMemoryStream stream;
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  ui::core::TdxPNGImage png;
  try {
    png.LoadFromStream(stream);
    return true;
  } catch (const platform::classlib::Exception&) {
    return false;
  }
}

void FixCrcs(Bytes* bytes) {
  if (!platform::gui::HasPngSignature(*bytes)) return;
  size_t pos = 8;
  while (bytes->size() - pos >= 12) {
    const uint32_t length = platform::LoadBE32(bytes->data() + pos);
    if (length > bytes->size() - pos - 12) break;
    platform::StoreBE32(bytes->data() + pos + 8 + length, crc32(0, bytes->data() + pos + 4, length + 4));
    pos += size_t{length} + 12;
  }
}

Bytes QtPng(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {data.begin(), data.end()};
}

std::vector<Bytes> Seeds(std::mt19937& random) {
  std::vector<Bytes> seeds;
  QImage image(11, 7, QImage::Format_ARGB32);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) image.setPixel(x, y, random());
  for (QImage::Format f : {QImage::Format_ARGB32, QImage::Format_RGB888, QImage::Format_Grayscale8,
                           QImage::Format_Indexed8, QImage::Format_Mono, QImage::Format_RGBA64})
    seeds.push_back(QtPng(image.convertToFormat(f)));
  seeds.push_back(platform::gui::EncodePng(image));
  platform::gui::TBitmap bitmap(5, 3);
  platform::classlib::TMemoryStream bm;
  bitmap.SaveToStream(bm);
  seeds.emplace_back(bm.Memory(), bm.Memory() + bm.Size());
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ui::core::UnitsScope units;
  long iterations = 20000;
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
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s: %s\n", file.c_str(), Load(bytes) ? "loaded" : "refused");
  }
  std::mt19937 random(seed);
  const std::vector<Bytes> seeds = Seeds(random);
  long loaded = 0;
  for (long i = 0; i < iterations; ++i) {
    Bytes bytes = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 2:
          bytes.resize(at);
          break;
        default:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 16,
                       static_cast<uint8_t>(random()));
          break;
      }
    }
    if (random() % 4 != 0) FixCrcs(&bytes);
    loaded += Load(bytes) ? 1 : 0;
  }
  std::printf("%ld iterations, %ld loaded\n", iterations, loaded);
  return 0;
}
