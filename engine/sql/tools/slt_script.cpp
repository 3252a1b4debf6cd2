/*
 * Turns the text of a test script into records and tells which of them run on a given engine.
 * ParseScript walks the lines once: it skips blanks and comments, gathers condition lines, lets
 * ReadHeader classify the header, then takes every line up to the next blank one as the body. A
 * record that fits no form is kept as kMalformed with its problem, so bad input still shows up in
 * the list. Lines and words are views into the caller's text, while records hold copies and may
 * outlive it.
 */
#include "engine/sql/tools/slt_script.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace engine::slt {

namespace {

// The views point into `text`, which must outlive them. A final line end adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Blank means the same spaces and tabs that Words splits on, so a line that is not blank yields at
// least one word and ParseScript may read words[0].
bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Folds ASCII letters alone, so the result does not depend on the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "skipif <engine>" or "onlyif <engine>", perhaps followed by a comment
// ("onlyif mysql # integer division").
bool IsCondition(const std::vector<std::string_view>& words) {
  return words.size() == 2 || (words.size() > 2 && words[2].front() == '#');
}

// Reads the record header in `words` into `record`; false (with the
// problem set) when it fits no record form.
bool ReadHeader(const std::vector<std::string_view>& words, Record& record) {
  const std::string_view head = words[0];
  if (head == "statement") {
    record.kind = RecordKind::kStatement;
    if (words.size() >= 2 && words[1] == "ok" && words.size() == 2) return true;
    if (words.size() >= 2 && words[1] == "error") {
      // Words after "error" are accepted but not stored, so they do not affect the record.
      record.expect_error = true;
      return true;
    }
    record.problem = "statement wants \"ok\" or \"error\"";
    return false;
  }
  if (head == "query") {
    record.kind = RecordKind::kQuery;
    if (words.size() < 2 || words.size() > 4 || words[1].find_first_not_of("ITR") != std::string_view::npos) {
      record.problem = "query wants type letters (I, T, R), a sort mode and a label";
      return false;
    }
    record.types = words[1];
    if (words.size() >= 3) {
      if (words[2] == "nosort") {
        record.sort = SortMode::kNoSort;
      } else if (words[2] == "rowsort") {
        record.sort = SortMode::kRowSort;
      } else if (words[2] == "valuesort") {
        record.sort = SortMode::kValueSort;
      } else {
        record.problem = "unknown sort mode " + std::string(words[2]);
        return false;
      }
    }
    if (words.size() == 4) record.label = words[3];
    return true;
  }
  if (head == "hash-threshold") {
    record.kind = RecordKind::kHashThreshold;
    uint32_t value = 0;
    if (words.size() == 2) {
      const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), value);
      // The whole word must be digits that fit 32 bits: "8x" stops before the end, and 4294967296
      // is out of range.
      if (error == std::errc() && end == words[1].data() + words[1].size()) {
        record.threshold = value;
        return true;
      }
    }
    record.problem = "hash-threshold wants a number";
    return false;
  }
  if (head == "halt" && words.size() == 1) {
    record.kind = RecordKind::kHalt;
    return true;
  }
  record.problem = "unknown record: " + std::string(words[0]);
  return false;
}

}  // namespace

std::vector<Record> ParseScript(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<Record> records;
  size_t at = 0;
  auto append_line = [](std::string& to, std::string_view line) {
    if (!to.empty()) to += '\n';
    to += line;
  };
  while (at < lines.size()) {
    if (IsBlank(lines[at]) || lines[at].front() == '#') {
      ++at;
      continue;
    }
    Record record;
    // Conditions, then the header line.
    std::vector<std::string_view> words = Words(lines[at]);
    // A condition is consumed only if a nonblank line follows. Otherwise it stays in `words` and
    // is refused as an unknown record, instead of running past the last line.
    while ((words[0] == "skipif" || words[0] == "onlyif") && IsCondition(words) && at + 1 < lines.size() &&
           !IsBlank(lines[at + 1])) {
      record.conditions.push_back(Condition{words[0] == "onlyif", std::string(words[1])});
      words = Words(lines[++at]);
    }
    record.line = static_cast<uint32_t>(at + 1);
    bool well_formed = ReadHeader(words, record);
    ++at;
    // The body: SQL lines, then for a query "----" and the results.
    bool in_results = false;
    for (; at < lines.size() && !IsBlank(lines[at]); ++at) {
      // The rest of a malformed record is still consumed, so its SQL lines are not mistaken for
      // new headers.
      if (!well_formed) continue;
      // The first "----" switches to results; a later one in the same record is an expected line.
      if (record.kind == RecordKind::kQuery && !in_results && lines[at] == "----") {
        in_results = record.has_results = true;
      } else if (in_results) {
        record.expected.emplace_back(lines[at]);
      } else if (record.kind == RecordKind::kStatement || record.kind == RecordKind::kQuery) {
        append_line(record.sql, lines[at]);
      } else {
        record.problem = "unexpected line after the record";
        well_formed = false;
      }
    }
    if (well_formed && (record.kind == RecordKind::kStatement || record.kind == RecordKind::kQuery) &&
        record.sql.empty()) {
      record.problem = "the record has no SQL";
      well_formed = false;
    }
    // ReadHeader may already have set another kind before it failed, so the kind is overwritten
    // here.
    if (!well_formed) record.kind = RecordKind::kMalformed;
    records.push_back(std::move(record));
  }
  return records;
}

std::string ReadScriptFile(const std::string& path, std::string& text) {
  text.clear();
  // Binary mode keeps "\r\n" as it is; SplitLines drops the '\r' later.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::strerror(errno);
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  // A folder opens but fails its first read (EISDIR).
  if (std::ferror(file.get()) != 0) return errno != 0 ? std::strerror(errno) : "read error";
  return "";
}

bool AppliesTo(const Record& record, std::string_view engine) {
  for (const Condition& condition : record.conditions) {
    // A condition is met when the name match equals only_if. For engine sqlite, "skipif sqlite"
    // compares true with false and "onlyif mysql" false with true, so both rule the record out.
    if (SameName(condition.engine, engine) != condition.only_if) return false;
  }
  return true;
}

}  // namespace engine::slt
