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
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/gui/png.h"
#include "ui/core/fuzz/fuzz_driver.h"
#include "ui/core/png_image.h"
#include "ui/core/units.h"

namespace {

using ui::core::fuzz::Bytes;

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
  const ui::core::fuzz::FuzzArguments arguments = ui::core::fuzz::ParseFuzzArguments(argc, argv, 20000);
  for (const std::string& file : arguments.files) {
    std::printf("%s: %s\n", file.c_str(), Load(ui::core::fuzz::ReadCorpusFile(file)) ? "loaded" : "refused");
  }
  std::mt19937 random(arguments.seed);
  const std::vector<Bytes> seeds = Seeds(random);
  const long iterations = arguments.iterations;
  long loaded = 0;
  for (long i = 0; i < iterations; ++i) {
    Bytes bytes = seeds[random() % seeds.size()];
    ui::core::fuzz::MutateBytes(bytes, random, [&](Bytes& b, size_t at) {
      const unsigned kind = random() % 4;
      if (ui::core::fuzz::CommonEdit(kind, b, at, random)) return;
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 16, static_cast<uint8_t>(random()));
    });
    if (random() % 4 != 0) FixCrcs(&bytes);
    loaded += Load(bytes) ? 1 : 0;
  }
  std::printf("%ld iterations, %ld loaded\n", iterations, loaded);
  return 0;
}
