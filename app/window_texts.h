// Fixed texts of the main window, byte for byte.
#pragma once

#include <string_view>

namespace app {

inline constexpr std::string_view kWindowCaption = "Halcrest Dat files cleaner";
inline constexpr std::string_view kScanIntervalLabel = "Set Scan Interval (sec):   ";
inline constexpr std::string_view kClearDatabaseButton = "Clear Database Faulty Entries";
inline constexpr std::string_view kHelpButton = "Help";
inline constexpr std::string_view kAddButton = "Add";
inline constexpr std::string_view kDeleteButton = "Delete";
inline constexpr std::string_view kReviewRecordsButton = "Review Records";
inline constexpr std::string_view kRepositoriesLabel = "Selected repositories:";
inline constexpr std::string_view kLastActionsLabel = "Last actions:";
inline constexpr std::string_view kAutoScrollCheckBox = "Auto Scroll";
inline constexpr std::string_view kFaultyRecordsLabel = "Faulty records:";
inline constexpr std::string_view kShowAllRecordsCheckBox = "Show All Records";
inline constexpr std::string_view kBadEntriesLabel = "Bad entries - chunk";

// Columns of the faulty-records list, with their widths in pixels (0: 100).
inline constexpr std::string_view kRecordColumns[] = {"#", "Location", "Computer", "User", "IP",
                                                      "Agent Ver"};
inline constexpr int kRecordColumnWidths[] = {30, 60, 100, 100, 100, 100};

// The last row of a faulty-records list that shows only its first rows:
// the caption, then the count of the rows not shown in "Location" and,
// after the count, these words in "Computer".
inline constexpr std::string_view kMoreRowsCaption = "...";
inline constexpr std::string_view kMoreRowsText = " more rows not shown";

// What a database cleanup stopped before its end leaves undone.
inline constexpr std::string_view kCleanupStoppedText =
    "the database cleanup was stopped before it finished: faulty entries may remain in the database";

// Sixteen lines separated by single CRs.
inline constexpr std::string_view kHelpText =
    "  - To clear faulty entries in Repository: \r"
    "      Select (check) the repository, or add one using the \"add\" button, then check it.  \r"
    "      Wait at least one round (time between rounds can be changed on the top interval box).  \r"
    "\r"
    "  - To cleanup faulty entries on the Halcrest-Console:\r"
    "      Run the program on a PC utilizing a console (console should be closed)  \r"
    "      Click on the \"Clear database faulty entries\".  \r"
    "\r"
    "  - To empty the database (reset repository):  \r"
    "      Click on the \"Force empty Dat file\" and wait until its automatic release.  \r"
    "\r"
    "  - The bottom list provides a bulk view on the faulty entries.  \r"
    "      This may provide a clue as to the faulty agent causing the problem. \r"
    "      Review each line and see if it shows a relevant detail you can link to a specific computer.\r"
    "      It is recommended that you try to fix one Agent (the first) before attending the others \r"
    "      (as the error may be catenated). ";

}  // namespace app
