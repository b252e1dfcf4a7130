"""Every test that a workflow preset runs (its test preset's tests, filter
applied) has a label, which `ctest -L` goes by. Reads the trees under build/
that the presets configured; a preset that did not configure fails here too."""
import json
import pathlib
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parents[2]
presets = json.loads((root / "CMakePresets.json").read_text())["workflowPresets"]
unlabelled = []
for preset in presets:
    tree = root / "build" / preset["name"]
    listing = subprocess.run(["ctest", "--preset", preset["name"], "--show-only=json-v1"],
                             cwd=root, capture_output=True, text=True)
    if listing.returncode != 0 or not (tree / "CMakeCache.txt").exists():
        unlabelled.append(f"{preset['name']}: no configured tree ({listing.stderr.strip()})")
        continue
    tests = json.loads(listing.stdout)["tests"]
    if not tests:
        unlabelled.append(f"{preset['name']}: no tests")
    for test in tests:
        labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
        if not labels or not labels[0]:
            unlabelled.append(f"{preset['name']}: {test['name']}")
    print(f"{preset['name']}: {len(tests)} tests")
if unlabelled:
    print("tests without a label:", *unlabelled, sep="\n  ", file=sys.stderr)
    sys.exit(1)
