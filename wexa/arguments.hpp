// The command line and standard streams of a program, the same on every
// platform: arguments as UTF-8 text, and standard output that passes bytes
// through unchanged.
#pragma once

#include <string>
#include <vector>

namespace wexa {

// The program's arguments (the program's own name first), in UTF-8. On
// Windows the narrow argv that main receives went through the ANSI code page
// and lost whatever it cannot represent, so the arguments are read again as
// UTF-16 from the system; elsewhere they are argv as given.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes standard output binary where the C runtime would otherwise turn each
// line feed into carriage return and line feed (Windows); elsewhere nothing.
void binaryStandardOutput();

}  // namespace wexa
