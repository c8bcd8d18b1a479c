#include "StandInScripts.h"

#include "TestSupport.h"

#include "foundation/TextFile.h"
#include "foundation/TextUtil.h"

#include <filesystem>
#include <fstream>

namespace calvora::test {
namespace {

// The stand-in script. Standard library only.
constexpr const char* kFakeScript = R"PY(
import json, os, sys

def arg(name):
    for i, a in enumerate(sys.argv):
        if a.lower() == "-" + name.lower() and i + 1 < len(sys.argv):
            return sys.argv[i + 1]
    return ""

def load(path):
    with open(path, "r", encoding="utf-8-sig") as f:
        return json.load(f)

here = os.path.dirname(os.path.abspath(__file__))
mode = arg("Mode")
config = load(arg("ConfigPath"))
payload = load(arg("PayloadPath"))
with open(os.path.join(here, "calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps({"script": os.path.basename(__file__), "mode": mode, "config": config,
                        "payload": payload, "configMode": oct(os.stat(arg("ConfigPath")).st_mode & 0o777)}) + "\n")

scenario = {}
path = os.path.join(here, "scenario.json")
if os.path.exists(path):
    scenario = load(path)
key = mode
target = payload.get("databaseName") or payload.get("databasePath") or ""
if target and (mode + ":" + target) in scenario:
    key = mode + ":" + target
step = scenario.get(key, {"result": {"success": True, "message": "ok"}})
if isinstance(step, list):
    counter = os.path.join(here, "counter_" + "".join(c if c.isalnum() else "_" for c in key))
    n = int(open(counter).read()) if os.path.exists(counter) else 0
    open(counter, "w").write(str(n + 1))
    step = step[min(n, len(step) - 1)]

result = dict(step.get("result", {}))
if "writeBytes" in step:
    folder = payload.get("backupDirectory") or config.get("backupOutputDir") or here
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, payload.get("backupFileName", "backup.bak"))
    with open(out, "wb") as f:
        block = bytes(range(256)) * 4096
        left = int(step["writeBytes"])
        while left > 0:
            f.write(block[:left])
            left -= len(block[:left])
    result.setdefault("backupFilePath", out)
if not step.get("noResult"):
    with open(arg("ResultPath"), "w", encoding="utf-8") as f:
        if "raw" in step:
            f.write(step["raw"])
        else:
            json.dump(result, f)
sys.exit(int(step.get("exit", 0)))
)PY";

}  // namespace

void InstallFakeScript(const std::string& programDir, const std::string& scriptName) {
  WriteFile(programDir + "/sql/" + scriptName, kFakeScript);
}

// Removing the counter_ files makes every list step of the new scenario start again from its first
// entry. Stale counts would otherwise skip steps.
void WriteScenario(const std::string& programDir, const std::string& json) {
  WriteFile(programDir + "/sql/scenario.json", json);
  for (const auto& entry : std::filesystem::directory_iterator(programDir + "/sql"))
    if (StartsWith(entry.path().filename().string(), "counter_")) std::filesystem::remove(entry.path());
}

// A missing calls file gives an empty list, because the stream simply fails to open. Blank lines
// are skipped.
std::vector<std::string> ScriptCalls(const std::string& programDir) {
  std::vector<std::string> calls;
  std::ifstream in(programDir + "/sql/calls.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) calls.push_back(line);
  return calls;
}

void InstallRealScripts(const std::string& programDir) {
  std::filesystem::create_directories(programDir + "/sql");
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/sql"))
    if (entry.path().extension() == ".py")
      std::filesystem::copy_file(entry.path(), programDir + "/sql/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

}  // namespace calvora::test
