// Long fuzzing of the editors' readers of outside input, for the sanitizer
// build: the tagged variant stream (random values written, their bytes
// mutated by byte changes, cuts and inserted runs, read back: a value or
// the class library's stream error, nothing worse) and the regular-
// expression compiler and automaton (random patterns over the whole syntax,
// stepped with random text, undo and completion: compiled or the compile
// error, nothing worse).
//
//   ui_editors_fuzz [--iterations N] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <QGuiApplication>

#include "ui/editors/regexpr.h"
#include "ui/editors/units.h"
#include "ui/editors/variant_routines.h"

namespace {

namespace pc = platform::classlib;
using ui::editors::TypedVariant;

TypedVariant RandomValue(std::mt19937& r, int depth) {
  switch (r() % (depth < 3 ? 10 : 9)) {
    case 0: return TypedVariant::Int64(static_cast<int64_t>((static_cast<uint64_t>(r()) << 32) | r()));
    case 1: return TypedVariant::Integer(static_cast<int32_t>(r() % 70000) - 35000);
    case 2: return TypedVariant::String(std::string(r() % 300, static_cast<char>('a' + r() % 26)));
    case 3: return TypedVariant::WideString(std::u16string(r() % 10, u'\u20AC'));
    case 4: return TypedVariant::Double(static_cast<double>(r()) / 7.0);
    case 5: return TypedVariant::Boolean(r() % 2 == 0);
    case 6: return TypedVariant::Null();
    case 7: return TypedVariant::Currency(r());
    case 8: return TypedVariant::Date(r() % 50000);
    default: {
      std::vector<TypedVariant> items;
      const int n = static_cast<int>(r() % 5);
      for (int i = 0; i < n; ++i) items.push_back(RandomValue(r, depth + 1));
      return TypedVariant::Array(std::move(items));
    }
  }
}

void FuzzVariantStream(std::mt19937& r) {
  pc::TMemoryStream out;
  ui::editors::WriteVariantToStream(out, RandomValue(r, 0));
  std::string bytes(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
  const int edits = 1 + static_cast<int>(r() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = r() % bytes.size();
    switch (r() % 4) {
      case 0: bytes[at] = static_cast<char>(r()); break;
      case 1: bytes.erase(at, 1 + r() % 16); break;
      case 2: bytes.insert(at, std::string(1 + r() % 8, static_cast<char>(r()))); break;
      default: bytes.resize(at); break;
    }
  }
  pc::TMemoryStream in;
  if (!bytes.empty()) in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.SetPosition(0);
  try {
    ui::editors::ReadVariantFromStream(in);
  } catch (const pc::EStreamError&) {
  }
  if (in.Position() > in.Size()) {
    std::fprintf(stderr, "read past the stream's end\n");
    std::abort();
  }
}

void FuzzRegExpr(std::mt19937& r) {
  static const std::string alphabet = "ab()|?*+{},[]^-\\dxwWsSp1290'. /:\n\r\t";
  std::string pattern;
  const int n = 1 + static_cast<int>(r() % 40);
  for (int i = 0; i < n; ++i) pattern += alphabet[r() % alphabet.size()];
  ui::editors::TcxRegExpr re;
  re.SetAutoComplete(r() % 2 == 0);
  re.SetCaseInsensitive(r() % 2 == 0);
  try {
    re.Compile(pattern);
  } catch (const ui::editors::EcxRegExprError&) {
    return;
  }
  for (int i = 0; i < 60; ++i) {
    char c = "abAB12x/: \n"[r() % 11];
    if (r() % 4 == 0) {
      re.Prev();
    } else {
      re.Next(c);
    }
    re.IsFinal();
    re.IsStart();
  }
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 100000;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atol(argv[i + 1]));
  }
  // The editor units draw their glyphs into pixmaps, which need an
  // application object; the offscreen platform needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ui::editors::StartEditorUnits();
  std::mt19937 r(seed);
  for (long i = 0; i < iterations; ++i) {
    FuzzVariantStream(r);
    FuzzRegExpr(r);
  }
  ui::editors::StopEditorUnits();
  std::printf("%ld iterations, seed %u: no fault\n", iterations, seed);
  return 0;
}
