#pragma once

#include <QString>

// Where the program finds what it ships with.
//
// In a build tree or a portable copy everything sits in the program's own
// folder. In an installed copy the engine module lives under
// <prefix>/lib/folidex and the data under <prefix>/share/folidex, both found
// relative to the program file, so the copy runs from any prefix.
namespace AppPaths {

// The folder of the running program file, without a trailing separator.
QString programFolder();

// The folder that holds the languages folder and testFile.pdf, without a
// trailing separator: the folder named by the environment variable
// FOLIDEX_DATA_DIR when it is set and not empty (tests and translators point
// it at their own languages folder), else the program's folder when it has a
// languages folder, else the installed data folder.
QString dataFolder();

// Full path of the engine module, or an empty string when none is found.
QString engineModulePath();

} // namespace AppPaths
