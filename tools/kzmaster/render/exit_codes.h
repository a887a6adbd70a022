// SPDX-License-Identifier: MIT
// The exit status of kzmaster, for scripts.
#pragma once

namespace kzm {

inline constexpr int kExitOk = 0;           // the station answered as asked
inline constexpr int kExitNegative = 1;     // a telecontrol confirmation was negative
inline constexpr int kExitUsage = 2;        // the command line was wrong
inline constexpr int kExitTimeout = 3;      // no answer in time
inline constexpr int kExitMalformed = 4;    // the answer was malformed (or decode found a fault)
inline constexpr int kExitLink = 5;         // the line (or decode's input file) failed
inline constexpr int kExitCheckFailed = 6;  // check: a case failed

inline constexpr const char* kExitCodesHelp =
    "Exit status: 0 success, 1 negative confirmation, 2 usage error, 3 no answer in time\n"
    "(load: also a connection the station closed, nothing lost), 4 malformed answer (load:\n"
    "also frames nobody asked for, when only those came; decode: a frame with an error),\n"
    "5 the line could not be opened or failed (decode: the file could not be read), 6 check:\n"
    "a case failed.";

}  // namespace kzm
