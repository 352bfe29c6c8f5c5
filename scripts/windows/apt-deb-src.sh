#!/usr/bin/env bash
# Makes Debian's source packages reachable for `apt-get source`: a deb-src entry
# for every active deb entry of this machine's own apt sources (same addresses,
# suites and components), written to a file of its own beside them. No host
# name is written here: they come from the machine's configuration.
set -euo pipefail
target=/etc/apt/sources.list.d/varnok-deb-src.sources
if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package:'; then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "apt-deb-src.sh: needs root to write $target" >&2
  exit 1
fi
python3 - "$target" <<'PY'
import glob, sys

def stanzas(text):
    block, key = {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if block:
                yield block
            block, key = {}, None
        elif line[0] in " \t" and key:
            block[key] += " " + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            block[key] = value.strip()

entries = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    if path == sys.argv[1]:
        continue
    for s in stanzas(open(path).read()):
        if "deb" not in s.get("types", "").split() or s.get("enabled", "yes").lower() == "no":
            continue
        entries.append(s)
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        parts = line.split("#", 1)[0].split()
        if len(parts) < 3 or parts[0] != "deb":
            continue
        options = {}
        if parts[1].startswith("["):
            end = next(i for i, p in enumerate(parts) if p.endswith("]"))
            for opt in " ".join(parts[1:end + 1]).strip("[]").split():
                k, _, v = opt.partition("=")
                options[k.lower()] = v
            parts = [parts[0]] + parts[end + 1:]
        entry = {"uris": parts[1], "suites": parts[2], "components": " ".join(parts[3:])}
        if "signed-by" in options:
            entry["signed-by"] = options["signed-by"]
        entries.append(entry)
# Only Debian's own archives carry Debian's source packages.
entries = [e for e in entries if "debian" in e.get("uris", "") or "debian-archive" in e.get("signed-by", "")]
with open(sys.argv[1], "w") as out:
    for e in entries:
        out.write("Types: deb-src\n")
        for key in ("uris", "suites", "components", "signed-by"):
            if e.get(key):
                out.write("%s: %s\n" % ({"uris": "URIs"}.get(key, key.title()), e[key]))
        out.write("\n")
print("apt-deb-src.sh: wrote %d deb-src entries to %s" % (len(entries), sys.argv[1]))
PY
apt-get update -qq
