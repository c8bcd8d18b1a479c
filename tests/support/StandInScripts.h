#pragma once
// Stand-ins for the backup scripts a program runs from "<program>/sql", for
// the tests that drive the engine through its scripts without a database
// server.
#include <string>
#include <vector>

namespace calvora::test {

// A stand-in for the scripts in "<program>/sql": answers every run from the
// scenario file "<program>/sql/scenario.json" and appends each call
// ({"script","mode","config","payload"}) as one line to
// "<program>/sql/calls.jsonl".
//
// Scenario: {"<mode>": step or [steps]} or "<mode>:<databaseName or
// databasePath>" for one database; a list is used in order, its last step
// repeating. A step: {"result": {...}} written as the result, "raw": text
// written as it is, "exit": exit code (0), "noResult": true, "writeBytes": n
// (writes n bytes to backupDirectory/backupFileName and reports that path as
// "backupFilePath" unless the result names one).
void InstallFakeScript(const std::string& programDir, const std::string& scriptName);
void WriteScenario(const std::string& programDir, const std::string& json);
// The calls recorded so far, one JSON object each.
std::vector<std::string> ScriptCalls(const std::string& programDir);
// Copies the real scripts of the build beside the test's program.
void InstallRealScripts(const std::string& programDir);

}  // namespace calvora::test
