// The editors' per-keystroke work against Qt doing the same job in the same
// run:
// - BM_RegExprStep_DateMask / BM_QRegularExpressionPrefix_DateMask: the US
//   date expression (numbers, month names, the date words with an offset)
//   stepped one character at a time over "12/31/2024", against
//   QRegularExpression re-matching the growing prefix with
//   PartialPreferCompleteMatch (aim: within 1x);
// - BM_RegExprStep_40Alternatives / BM_QRegularExpressionPrefix_40Alternatives:
//   a pattern of forty words typed to its last word;
// - BM_RegExprCompile_SkipChain: compiling a chain of 1,000 optional
//   characters and a final one (about half a million links; building must
//   stay quadratic, not cubic, in the chain's length);
// - BM_VariantStream_100k, BM_VariantSort_100k: 100,000 mixed variants
//   written and read back as tagged variants, and sorted with
//   CompareVariants (informative).
// Items processed are keystrokes (or variants).
#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <random>
#include <string>

#include "ui/editors/format_controller.h"
#include "ui/editors/regexpr.h"
#include "ui/editors/units.h"
#include "ui/editors/variant_routines.h"

namespace {

namespace ed = ui::editors;
namespace pc = platform::classlib;

void EnsureUnits() {
  static bool started = [] {
    ed::StartEditorUnits();
    ed::SetFormatSettings(ed::TcxFormatSettings());
    ed::cxFormatController()->Rebuild();
    return true;
  }();
  (void)started;
}

const char kDateText[] = "12/31/2024";

// The US date expression in Qt's syntax.
QString QtDateExpression() {
  return "\\A(?:((0?[1-9]|1[012])|(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec))/([012]?[1-9]|[123]0|31)/"
         "\\d\\d\\d\\d|(today|yesterday|tomorrow|Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|first|"
         "second|third|fourth|fifth|sixth|seventh|bom|eom)((\\+|-)\\d(\\d(\\d\\d?)?)?)?)\\z";
}

std::vector<std::string> FortyWords() {
  std::vector<std::string> words;
  for (int i = 0; i < 40; ++i) words.push_back("item" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) + "x");
  return words;
}

void Step(benchmark::State& state, ed::TcxRegExpr& re, const std::string& text) {
  for (auto _ : state) {
    re.Reset();
    for (char c : text) {
      char ch = c;
      benchmark::DoNotOptimize(re.Next(ch));
    }
    benchmark::DoNotOptimize(re.IsFinal());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Prefix(benchmark::State& state, const QRegularExpression& re, const std::string& text) {
  const QString full = QString::fromLatin1(text.c_str());
  for (auto _ : state) {
    for (int n = 1; n <= full.size(); ++n) {
      const auto m = re.match(full.left(n), 0, QRegularExpression::PartialPreferCompleteMatch);
      benchmark::DoNotOptimize(m.hasMatch() || m.hasPartialMatch());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_RegExprStep_DateMask(benchmark::State& state) {
  EnsureUnits();
  ed::TcxRegExpr re;
  re.Compile(ed::cxFormatController()->DateRegExpr());
  Step(state, re, kDateText);
}
BENCHMARK(BM_RegExprStep_DateMask);

void BM_QRegularExpressionPrefix_DateMask(benchmark::State& state) {
  QRegularExpression re(QtDateExpression());
  re.optimize();
  Prefix(state, re, kDateText);
}
BENCHMARK(BM_QRegularExpressionPrefix_DateMask);

void BM_RegExprStep_40Alternatives(benchmark::State& state) {
  EnsureUnits();
  const auto words = FortyWords();
  std::string pattern;
  for (const auto& w : words) pattern += (pattern.empty() ? "'" : "|'") + w + "'";
  ed::TcxRegExpr re;
  re.Compile(pattern);
  Step(state, re, words.back());
}
BENCHMARK(BM_RegExprStep_40Alternatives);

void BM_QRegularExpressionPrefix_40Alternatives(benchmark::State& state) {
  const auto words = FortyWords();
  std::string pattern;
  for (const auto& w : words) pattern += (pattern.empty() ? "" : "|") + w;
  QRegularExpression re(QString::fromLatin1(("\\A(?:" + pattern + ")\\z").c_str()));
  re.optimize();
  Prefix(state, re, words.back());
}
BENCHMARK(BM_QRegularExpressionPrefix_40Alternatives);

void BM_RegExprCompile_SkipChain(benchmark::State& state) {
  EnsureUnits();
  std::string pattern;
  for (int i = 0; i < 1000; ++i) pattern += "a?";
  pattern += "b";
  for (auto _ : state) {
    ed::TcxRegExpr re;
    re.Compile(pattern);
    benchmark::DoNotOptimize(re.IsCompiled());
  }
}
BENCHMARK(BM_RegExprCompile_SkipChain)->Unit(benchmark::kMillisecond);

std::vector<pc::TypedVariant> MixedVariants(size_t n) {
  std::mt19937 r(3);
  std::vector<pc::TypedVariant> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    switch (r() % 5) {
      case 0: v.push_back(pc::TypedVariant::Integer(static_cast<int32_t>(r()))); break;
      case 1: v.push_back(pc::TypedVariant::Double(static_cast<double>(r()) / 3)); break;
      case 2: v.push_back(pc::TypedVariant::String("name" + std::to_string(r() % 100000))); break;
      case 3: v.push_back(pc::TypedVariant::Null()); break;
      default: v.push_back(pc::TypedVariant::Date(r() % 50000)); break;
    }
  }
  return v;
}

void BM_VariantStream_100k(benchmark::State& state) {
  EnsureUnits();
  const auto values = MixedVariants(100000);
  for (auto _ : state) {
    pc::TMemoryStream s;
    for (const auto& v : values) ed::WriteVariantToStream(s, v);
    s.SetPosition(0);
    for (size_t i = 0; i < values.size(); ++i) benchmark::DoNotOptimize(ed::ReadVariantFromStream(s));
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_VariantStream_100k)->Unit(benchmark::kMillisecond);

void BM_VariantSort_100k(benchmark::State& state) {
  EnsureUnits();
  const auto values = MixedVariants(100000);
  for (auto _ : state) {
    auto copy = values;
    std::sort(copy.begin(), copy.end(),
              [](const pc::TypedVariant& a, const pc::TypedVariant& b) { return ed::CompareVariants(a, b) < 0; });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_VariantSort_100k)->Unit(benchmark::kMillisecond);

}  // namespace
