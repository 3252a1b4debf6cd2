// The words and the line layout of a statement's plan text.
//
// A plan is a list of entries; each entry is one line of text or, for the
// join description, several lines joined by CR LF. WrapPlanLine breaks an
// entry so that no line of it exceeds 80 characters: a break is made after
// the last space, comma, hyphen, CR or LF that keeps the line within 80
// characters, and a run of 80 characters without any of them is cut after
// its 80th character. Inserted breaks are CR LF; an existing CR or LF
// starts a new line and is kept as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class TDataQuery;
class TExpToken;

inline constexpr size_t kPlanLineWidth = 80;

std::string WrapPlanLine(std::string_view line);
// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED" for levels 0, 1, 2.
std::string_view OptimizationLevelText(uint8_t level);
// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN" for types 0, 1, 2
// (3, a RIGHT OUTER join, is turned round before any plan is written).
std::string_view JoinTypeText(uint8_t type);
// "UNION" ... "EXCEPT ALL" for set operations 1-6; empty for another.
std::string_view SetOperatorText(uint8_t operation);
// Seconds as the plan's footer shows them: the shortest decimal digits
// that read back as the same value, never in exponent form; "0" for zero.
std::string PlanSecondsText(double seconds);
// The TEXTSEARCH and NOT notes of a condition's plan entry.
void WriteConditionNotes(TDataQuery& block, const TExpToken* condition);

}  // namespace engine
