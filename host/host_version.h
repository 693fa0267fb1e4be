#pragma once

namespace zeltavo {

// Gives the application the program's version, the project's own (the settings screen shows it).
// The program sets it before App starts; so does the screens' test driver.
void setHostApplicationVersion();

} // namespace zeltavo
