#!/usr/bin/env python3
"""The project's licence and catalogue data agree and are complete:
 - LICENSE is the whole EUPL-1.2 text (all 15 articles and the appendix);
 - debian/copyright gives the program's own files that licence, with the
   same text as LICENSE; the AppStream file and publiccode.yml name it;
 - publiccode.yml has every key version 0.4 requires, with the values of
   the project (version, release date), and the Italian extension;
 - the desktop entry passes desktop-file-validate without a remark (one
   main category).
No published publiccode validator can be installed here: the required keys
are checked by hand. Usage: metadata_test.py SOURCE_DIR VERSION"""

import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import yaml

src, version = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def read(path):
    with open(f"{src}/{path}", encoding="utf-8") as f:
        return f.read()


# ---- LICENSE
licence = read("LICENSE")
check(licence.startswith("EUROPEAN UNION PUBLIC LICENCE v. 1.2\n"), "LICENSE: intestazione EUPL v. 1.2 mancante")
for article in range(1, 16):
    check(re.search(rf"^{article}\.\s*\S", licence, re.M) is not None, f"LICENSE: manca l'articolo {article}")
check("Appendix" in licence and "Compatible Licences" in licence, "LICENSE: manca l'appendice")
check(licence.rstrip().endswith("All other changes or additions to this Appendix require the production of a new EUPL version."),
      "LICENSE: testo troncato")

# ---- debian/copyright: the program's files, and the licence text itself
copyright_text = read("debian/copyright")
paragraphs = [p for p in re.split(r"\n\s*\n(?=\S)", copyright_text)]
def field(paragraph, name):
    m = re.search(rf"^{name}:[ \t]*(.*)$", paragraph, re.M)
    return m.group(1).strip() if m else None
own = [p for p in paragraphs if field(p, "Files") in ("*", "debian/*")]
check(len(own) == 2, "debian/copyright: paragrafi Files: * e debian/* mancanti")
for p in own:
    check(field(p, "License") == "EUPL-1.2", f"debian/copyright: {field(p, 'Files')} non ha License: EUPL-1.2")
standalone = [p for p in paragraphs if field(p, "Files") is None and field(p, "License") == "EUPL-1.2"]
check(len(standalone) == 1, "debian/copyright: manca il paragrafo con il testo della EUPL-1.2")
if standalone:
    body = standalone[0].split("\n")[1:]
    text = "\n".join("" if line == " ." else line[1:] for line in body).strip()
    check(text == licence.strip(), "debian/copyright: il testo della EUPL-1.2 differisce da LICENSE")
check("No licence has been chosen" not in copyright_text, "debian/copyright: dice ancora che non c'e' licenza")

# ---- AppStream
metainfo = ET.fromstring(read("dist/org.varlisk3.varlisk3.metainfo.xml"))
check(metainfo.findtext("project_license") == "EUPL-1.2", "AppStream: project_license non e' EUPL-1.2")

# ---- publiccode.yml
pc = yaml.safe_load(read("publiccode.yml"))
def at(path):
    node = pc
    for key in path.split("/"):
        if not isinstance(node, dict) or key not in node:
            return None
        node = node[key]
    return node
required = ["publiccodeYmlVersion", "name", "url", "platforms", "categories", "developmentStatus", "softwareType",
            "description", "legal/license", "maintenance/type", "localisation/localisationReady",
            "localisation/availableLanguages", "it/countryExtensionVersion", "it/conforme", "it/piattaforme"]
for key in required:
    check(at(key) not in (None, "", []), f"publiccode.yml: manca {key}")
check(at("publiccodeYmlVersion") == "0.4", "publiccode.yml: publiccodeYmlVersion non e' \"0.4\" (testo)")
check(at("legal/license") == "EUPL-1.2", "publiccode.yml: legal/license non e' EUPL-1.2")
check(at("softwareVersion") == version, f"publiccode.yml: softwareVersion non e' {version}")
changelog_date = subprocess.run(["dpkg-parsechangelog", "-l", f"{src}/debian/changelog", "-S", "Date"],
                                capture_output=True, text=True).stdout.strip()
if changelog_date:
    iso = subprocess.run(["date", "-u", "-d", changelog_date, "+%Y-%m-%d"], capture_output=True, text=True).stdout.strip()
    check(str(at("releaseDate")) == iso, f"publiccode.yml: releaseDate non e' la data di debian/changelog ({iso})")
check(at("developmentStatus") in ("concept", "development", "beta", "stable", "obsolete"),
      "publiccode.yml: developmentStatus non valido")
check(at("softwareType") in ("standalone/mobile", "standalone/iot", "standalone/desktop", "standalone/web",
                             "standalone/backend", "standalone/other", "addon", "library", "configurationFiles"),
      "publiccode.yml: softwareType non valido")
check(at("maintenance/type") in ("internal", "contract", "community", "none"), "publiccode.yml: maintenance/type non valido")
if at("maintenance/type") in ("internal", "community"):
    contacts = at("maintenance/contacts") or []
    check(bool(contacts) and all(c.get("name") for c in contacts), "publiccode.yml: maintenance/contacts senza nome")
descriptions = at("description") or {}
check("it" in descriptions, "publiccode.yml: manca la descrizione in italiano")
for lang, d in descriptions.items():
    short, long_text, features = d.get("shortDescription", ""), d.get("longDescription", ""), d.get("features", [])
    check(0 < len(short) <= 150, f"publiccode.yml: description/{lang}/shortDescription vuota o oltre 150 caratteri")
    check(150 <= len(long_text) <= 10000, f"publiccode.yml: description/{lang}/longDescription fuori da 150-10000 caratteri")
    check(bool(features) and all(0 < len(f) <= 100 for f in features),
          f"publiccode.yml: description/{lang}/features vuote o oltre 100 caratteri")
for key in ("lineeGuidaDesign", "modelloInteroperabilita", "misureMinimeSicurezza", "gdpr"):
    check(isinstance(at(f"it/conforme/{key}"), bool), f"publiccode.yml: it/conforme/{key} non e' vero/falso")
for key in ("spid", "cie", "anpr", "pagopa"):
    check(isinstance(at(f"it/piattaforme/{key}"), bool), f"publiccode.yml: it/piattaforme/{key} non e' vero/falso")
check(at("it/countryExtensionVersion") in ("0.2", "1.0"), "publiccode.yml: it/countryExtensionVersion non valido")

# ---- desktop entry
validate = subprocess.run(["desktop-file-validate", f"{src}/src/ui/varlisk3.desktop"], capture_output=True, text=True)
check(validate.returncode == 0 and not (validate.stdout + validate.stderr).strip(),
      "varlisk3.desktop: " + (validate.stdout + validate.stderr).strip())

for f in failures:
    print("FALLITO:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
