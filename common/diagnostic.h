// The one formatter of the kit's diagnostics: lines on standard error in the
// form editors and build logs parse, "where: error: text" or
// "where: warning: text", where is "file:line" or the program's name. They
// never change the console text or the exit code, and show control
// characters as '?'. It stands on the host
// layer alone, so that every tool links it, the converter included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Severity { kError, kWarning };

void ReportDiagnostic(std::string_view where, Severity severity, std::string_view text);
// The text with each control character (C0 and DEL) shown as '?', as the
// diagnostics and the console lines naming a file show them: a hostile name
// neither steers a terminal nor breaks a line.
std::string ControlsShown(std::string_view text);
// "file:line" for where.
std::string SourceLocation(std::string_view file, uint32_t line);
// The text with the system's reason for the failed call just made
// ("cannot create out/help.HLP: Permission denied"); the text alone when
// the host has no reason to give.
std::string WithReason(std::string_view text);

// Warns of each parameter written as a long option ("--quiet") that the
// tool does not take: it is read as the tools have always read it (a name),
// and the warning says so. "--help" and "--version" given alone are taken
// before.
void WarnAboutLongOptions();
