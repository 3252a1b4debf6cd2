// The two code vocabularies of expression trees, shared by the parser, the
// verifier, the evaluator, the stream form, the filter optimiser and SQL:
// the node kind (`TExpTokenKind`) and the operator or function code
// (`TExpOperatorCode`), one byte each. The numbers travel in the stream form
// of a tree, so they never change.
//
// Kind 2 carries codes 3-8, 10, 11, 17-20 and 72; kind 3 carries 3 and 4;
// kind 1 carries 9, 15 and 16; kind 4 carries 28-30 and 33-37; kind 8
// carries 21-27, 31, 32 and 38-108. Leaves (kinds 5 and 6) have code 0.
// Codes 0-2, 12-14, 103 and 104 are never produced by the parser.
#pragma once

#include <cstdint>

namespace engine {

using TExpTokenKind = uint8_t;
using TExpOperatorCode = uint8_t;

// --- Node kinds -----------------------------------------------------------
inline constexpr TExpTokenKind kKindUnaryOperator = 1;    // Left
inline constexpr TExpTokenKind kKindBinaryOperator = 2;   // Left, Right
// A text comparison (code 3 or 4) made by the constant folder, with a
// compare length and an ignore-case flag.
inline constexpr TExpTokenKind kKindCompareOperator = 3;  // Left, Right
inline constexpr TExpTokenKind kKindPredicate = 4;        // Arguments, the tested value first
// A column, or the sub-query operand of IN / NOT IN with a sub-query.
inline constexpr TExpTokenKind kKindReference = 5;
inline constexpr TExpTokenKind kKindConstant = 6;
inline constexpr TExpTokenKind kKindStreamed = 7;  // made only by the stream decoding
inline constexpr TExpTokenKind kKindFunction = 8;  // Arguments

// --- Comparisons and operators ----------------------------------------------
inline constexpr TExpOperatorCode kOpEqual = 3;         // = (also IS NULL)
inline constexpr TExpOperatorCode kOpNotEqual = 4;      // <>, ><, IS NOT NULL
inline constexpr TExpOperatorCode kOpGreater = 5;
inline constexpr TExpOperatorCode kOpLess = 6;
inline constexpr TExpOperatorCode kOpGreaterEqual = 7;
inline constexpr TExpOperatorCode kOpLessEqual = 8;
inline constexpr TExpOperatorCode kOpNot = 9;
inline constexpr TExpOperatorCode kOpAnd = 10;
inline constexpr TExpOperatorCode kOpOr = 11;
inline constexpr TExpOperatorCode kOpNegate = 15;       // unary -
inline constexpr TExpOperatorCode kOpPlusSign = 16;     // unary +
inline constexpr TExpOperatorCode kOpAdd = 17;          // + and ||
inline constexpr TExpOperatorCode kOpSubtract = 18;
inline constexpr TExpOperatorCode kOpMultiply = 19;
inline constexpr TExpOperatorCode kOpDivide = 20;

// --- Aggregates (exactly 21..27) ----------------------------------------------
inline constexpr TExpOperatorCode kOpSum = 21;
inline constexpr TExpOperatorCode kOpRunSum = 22;
inline constexpr TExpOperatorCode kOpCount = 23;
inline constexpr TExpOperatorCode kOpMin = 24;
inline constexpr TExpOperatorCode kOpMax = 25;
inline constexpr TExpOperatorCode kOpAvg = 26;
inline constexpr TExpOperatorCode kOpStdDev = 27;
inline constexpr bool IsAggregateCode(TExpOperatorCode code) { return code >= kOpSum && code <= kOpStdDev; }

// --- Predicates ---------------------------------------------------------------
inline constexpr TExpOperatorCode kOpLike = 28;
inline constexpr TExpOperatorCode kOpInList = 29;
inline constexpr TExpOperatorCode kOpInSubQuery = 30;
inline constexpr TExpOperatorCode kOpBetween = 33;
inline constexpr TExpOperatorCode kOpNotBetween = 34;
inline constexpr TExpOperatorCode kOpNotLike = 35;
inline constexpr TExpOperatorCode kOpNotInList = 36;
inline constexpr TExpOperatorCode kOpNotInSubQuery = 37;

// --- Functions ------------------------------------------------------------------
inline constexpr TExpOperatorCode kOpUpper = 31;  // UPPER, UCASE
inline constexpr TExpOperatorCode kOpLower = 32;  // LOWER, LCASE
inline constexpr TExpOperatorCode kOpSubstring = 38;
inline constexpr TExpOperatorCode kOpReplace = 39;
inline constexpr TExpOperatorCode kOpPosition = 40;      // POS, POSITION
inline constexpr TExpOperatorCode kOpOccurs = 41;
inline constexpr TExpOperatorCode kOpTrimLeading = 42;   // TRIM LEADING, LTRIM
inline constexpr TExpOperatorCode kOpTrimTrailing = 43;  // TRIM TRAILING, RTRIM
inline constexpr TExpOperatorCode kOpTrimBoth = 44;      // TRIM BOTH, ALLTRIM
inline constexpr TExpOperatorCode kOpLength = 45;
inline constexpr TExpOperatorCode kOpLeft = 46;
inline constexpr TExpOperatorCode kOpRight = 47;
inline constexpr TExpOperatorCode kOpRepeat = 48;
inline constexpr TExpOperatorCode kOpConcat = 49;
inline constexpr TExpOperatorCode kOpCast = 50;
inline constexpr TExpOperatorCode kOpExtractYear = 51;
inline constexpr TExpOperatorCode kOpExtractMonth = 52;
inline constexpr TExpOperatorCode kOpExtractWeek = 53;
inline constexpr TExpOperatorCode kOpExtractDay = 54;
inline constexpr TExpOperatorCode kOpExtractDayOfWeek = 55;
inline constexpr TExpOperatorCode kOpExtractDayOfYear = 56;
inline constexpr TExpOperatorCode kOpExtractHour = 57;
inline constexpr TExpOperatorCode kOpExtractMinute = 58;
inline constexpr TExpOperatorCode kOpExtractSecond = 59;
inline constexpr TExpOperatorCode kOpExtractMSecond = 60;
inline constexpr TExpOperatorCode kOpYearsFromMSecs = 61;
inline constexpr TExpOperatorCode kOpDaysFromMSecs = 62;
inline constexpr TExpOperatorCode kOpHoursFromMSecs = 63;
inline constexpr TExpOperatorCode kOpMinsFromMSecs = 64;
inline constexpr TExpOperatorCode kOpSecsFromMSecs = 65;
inline constexpr TExpOperatorCode kOpMSecsFromMSecs = 66;
inline constexpr TExpOperatorCode kOpIf = 67;
inline constexpr TExpOperatorCode kOpCoalesce = 68;
inline constexpr TExpOperatorCode kOpIfNull = 69;
inline constexpr TExpOperatorCode kOpAbs = 70;
inline constexpr TExpOperatorCode kOpRound = 71;
inline constexpr TExpOperatorCode kOpMod = 72;  // function and operator
inline constexpr TExpOperatorCode kOpAcos = 73;
inline constexpr TExpOperatorCode kOpAsin = 74;
inline constexpr TExpOperatorCode kOpAtan = 75;
inline constexpr TExpOperatorCode kOpAtan2 = 76;
inline constexpr TExpOperatorCode kOpCeiling = 77;  // CEILING, CEIL
inline constexpr TExpOperatorCode kOpCos = 78;
inline constexpr TExpOperatorCode kOpCot = 79;
inline constexpr TExpOperatorCode kOpDegrees = 80;
inline constexpr TExpOperatorCode kOpExp = 81;
inline constexpr TExpOperatorCode kOpFloor = 82;
inline constexpr TExpOperatorCode kOpLog = 83;
inline constexpr TExpOperatorCode kOpLog10 = 84;
inline constexpr TExpOperatorCode kOpPi = 85;
inline constexpr TExpOperatorCode kOpPower = 86;
inline constexpr TExpOperatorCode kOpRadians = 87;
inline constexpr TExpOperatorCode kOpRand = 88;
inline constexpr TExpOperatorCode kOpSign = 89;
inline constexpr TExpOperatorCode kOpSin = 90;
inline constexpr TExpOperatorCode kOpSqrt = 91;
inline constexpr TExpOperatorCode kOpTan = 92;
inline constexpr TExpOperatorCode kOpTruncate = 93;  // TRUNCATE, TRUNC
inline constexpr TExpOperatorCode kOpTextSearch = 94;
inline constexpr TExpOperatorCode kOpTextOccurs = 95;
inline constexpr TExpOperatorCode kOpLastAutoInc = 96;
inline constexpr TExpOperatorCode kOpIdentCurrent = 97;
inline constexpr TExpOperatorCode kOpCustomFunction = 98;  // the engine's function list
inline constexpr TExpOperatorCode kOpCurrentDate = 99;
inline constexpr TExpOperatorCode kOpCurrentTime = 100;
inline constexpr TExpOperatorCode kOpCurrentTimestamp = 101;
inline constexpr TExpOperatorCode kOpCurrentGuid = 102;
inline constexpr TExpOperatorCode kOpNullIf = 105;
inline constexpr TExpOperatorCode kOpCase = 106;
inline constexpr TExpOperatorCode kOpCaseWhenList = 107;  // argument 0 of a CASE
inline constexpr TExpOperatorCode kOpCaseThenList = 108;  // argument 1: THEN values, then ELSE

}  // namespace engine
