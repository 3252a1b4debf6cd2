/*
 * Passes the command line to the offscreen test runner and returns its result.
 */
#include "platform/gui/testing/offscreen_tests.h"

int main(int argc, char** argv) { return platform::gui::testing::RunOffscreenTests(argc, argv); }
