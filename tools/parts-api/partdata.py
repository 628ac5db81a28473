"""Part data of the local parts API: detail records and STEP models for the
parts of the served library files.

A detail is generated from the part's catalog row and the library's own seed
(the "ovgen seed N" of its meta table), so the same library always gives the
same details: price breaks from the unit price, attributes from the part's
parameters, a designator from the category, and for some parts Mouser and
Digi-Key offers. A model is the package drawn by stepgen, gzip-compressed.

A part with CAD data (has_cad) of the kind that one of the samples draws
carries that sample's symbol and footprint: an NPN bipolar transistor in
"SOT-23" the NPN transistor of the repository's catalog samples
(tests/fixtures/catalog), a PNP one the PNP transistor of samples/ here (on the
same SOT-23 land pattern), and an I2C EEPROM in "SOIC-8" the 8-pin I2C EEPROM.
The symbol is named after the part's manufacturer part number (or "C" and its
LCSC number when it has none), so that two parts never give the same symbol.
Other parts carry none, whatever their library marks. The catalog generator
(tools/gencatalog) marks only parts of these kinds, so every part a generated
library marks gets both texts.
"""

import gzip
import os
import random
import re
import sqlite3
import urllib.parse

import stepgen

_DESIGNATORS = [("Resistor", "R"), ("Capacitor", "C"), ("Inductor", "L"), ("Diode", "D"), ("Transistor", "Q"),
                ("Crystal", "Y"), ("Connector", "J"), ("LED", "D"), ("Optoelectronics", "D")]


# The samples: the catalog samples of the repository, and those of this
# stand-in of its own.
CATALOG_SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "catalog")
OWN_SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "samples")

# (package, subcategory, the values each parameter may have (None: the part
# does not state it), symbol file, footprint file); a file is a path below one
# of the sample directories. A memory that states no memory type is taken for
# an EEPROM; one that states another (a flash, a FRAM) is not. The catalog
# generator marks only parts of these kinds (has_cad_sample in
# tools/gencatalog/gencatalog.cpp): the two lists change together.
_CAD_KINDS = [
    ("SOT-23", "Bipolar Transistors - BJT", {"Transistor Type": {"NPN"}},
     (CATALOG_SAMPLES, "sot23-npn.symbol.ndjson"), (CATALOG_SAMPLES, "sot23-npn.footprint.ovfp.json")),
    ("SOT-23", "Bipolar Transistors - BJT", {"Transistor Type": {"PNP"}},
     (OWN_SAMPLES, "sot23-pnp.symbol.ndjson"), (CATALOG_SAMPLES, "sot23-npn.footprint.ovfp.json")),
    ("SOIC-8", "EEPROM / FLASH", {"Interface": {"I2C"}, "Memory Type": {"EEPROM", None}},
     (CATALOG_SAMPLES, "soic8-eeprom.symbol.ndjson"), (CATALOG_SAMPLES, "soic8-eeprom.footprint.ovfp.json")),
]


def _sample(where):
    try:
        with open(os.path.join(*where), "r", encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def _named(symbol, name):
    """The symbol records with the symbol named `name`: its PART record (the
    name before its last "." is the symbol's name) and the name the records
    repeat (HEAD, "Manufacturer Part")."""
    import json
    lines = []
    for line in symbol.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            record = None
        if isinstance(record, list) and record[:1] == ["PART"]:
            line = json.dumps(["PART", name + ".1"], ensure_ascii=False, separators=(",", ":"))
        elif isinstance(record, list) and record[:2] == ["HEAD", "SYMBOL"] and len(record) == 4:
            line = json.dumps(record[:3] + [name], ensure_ascii=False, separators=(",", ":"))
        elif isinstance(record, list) and len(record) == 5 and record[0] == "ATTR" and record[3] == "Manufacturer Part":
            line = json.dumps(record[:4] + [name], ensure_ascii=False, separators=(",", ":"))
        lines.append(line)
    return "\n".join(lines) + "\n"


def _cad(row, specs):
    """(symbol_ndjson, footprint_ovfp) of a part: both texts, or both None."""
    if not row.get("has_cad"):
        return None, None
    params = dict(specs)
    for package, subcategory, wanted, symbol_file, footprint_file in _CAD_KINDS:
        if row.get("package") != package or row.get("subcategory") != subcategory:
            continue
        if any(params.get(k) not in allowed for k, allowed in wanted.items()):
            continue
        symbol, footprint = _sample(symbol_file), _sample(footprint_file)
        if symbol is None or footprint is None:
            return None, None
        return _named(symbol, row.get("mfr") or "C%d" % row["lcsc"]), footprint
    return None, None


def _connect(path):
    return sqlite3.connect(f"file:{path}?mode=ro&immutable=1", uri=True)


def _seed(con):
    try:
        row = con.execute("SELECT value FROM meta WHERE key = 'generator'").fetchone()
    except sqlite3.Error:
        return 0
    m = re.search(r"seed (\d+)", row[0]) if row and isinstance(row[0], str) else None
    return int(m.group(1)) if m else 0


def _find(files, where, args):
    """(row, seed) of the first part that matches, over the library files."""
    for path in files:
        try:
            con = _connect(path)
        except sqlite3.Error:
            continue
        try:
            con.row_factory = sqlite3.Row
            row = con.execute(
                "SELECT p.*, c.category AS category, c.subcategory AS subcategory, m.name AS manufacturer "
                "FROM parts p LEFT JOIN categories c ON c.id = p.category_id "
                "LEFT JOIN manufacturers m ON m.id = p.manufacturer_id WHERE " + where + " LIMIT 1", args).fetchone()
            if row is None:
                continue
            specs = con.execute("SELECT key, value_text FROM part_specs WHERE lcsc = ?", (row["lcsc"],)).fetchall()
            return dict(row), [(k, v) for k, v in specs if isinstance(v, str)], _seed(con)
        except sqlite3.Error:
            continue
        finally:
            con.close()
    return None


def _detail(row, specs, seed):
    rng = random.Random("%d:%d" % (seed, row["lcsc"]))
    unit = row.get("unit_price") or 0.0
    price = []
    if unit:
        for qty, factor in ((1, 1.0), (10, 0.85), (100, 0.62), (1000, 0.45), (5000, 0.38)):
            if rng.random() < 0.9 or qty == 1:
                price.append({"qty": qty, "price": round(unit * factor, 6)})
    attributes = {k: v for k, v in specs}
    if row.get("package"):
        attributes["Package"] = row["package"]
    if row.get("manufacturer"):
        attributes["Manufacturer"] = row["manufacturer"]
    category = (row.get("category") or "") + " " + (row.get("subcategory") or "")
    designator = next((d for word, d in _DESIGNATORS if word.lower() in category.lower()), "U")
    mpn = row.get("mfr") or ""
    offers = []
    if mpn and rng.random() < 0.5:
        mouser = "%d-%s" % (rng.choice((511, 595, 621, 771, 926)), mpn)
        offers.append({"source": "mouser", "pn": mouser,
                       "url": "https://www.mouser.example/ProductDetail/" + urllib.parse.quote(mouser, safe="")})
    if mpn and (row.get("source") == "digikey" or rng.random() < 0.4):
        digikey = row.get("source_pn") if row.get("source") == "digikey" else mpn + "-ND"
        offers.append({"source": "digikey", "pn": digikey, "url": "/product-detail/" + urllib.parse.quote(digikey)})
    has_model = bool(row.get("has_model"))
    symbol, footprint = _cad(row, specs)
    return {
        "price": price,
        "attributes": attributes,
        "symbol_ndjson": symbol,
        "footprint_ovfp": footprint,
        "model_title": _model_title(row.get("package") or "") if has_model else None,
        "model_transform": "0 0 0 0 0 0" if has_model else None,
        "designator": designator,
        "has_model": has_model,
        "detail_url": "https://parts.orvanta.example/part/C%d" % row["lcsc"],
        "offers": offers,
    }


def _model_title(package):
    return re.sub(r"[^A-Za-z0-9_.\-]", "_", package) or "model"


def _lcsc(text):
    return int(text) if re.fullmatch(r"-?\d{1,19}", text) else None


def content(files, path):
    """(body bytes, content type) for a part-data path, None when there is
    nothing there, or False when the path is not a part-data path."""
    import json
    for prefix, source in (("/mouser/detail/", "mouser"), ("/digikey/detail/", "digikey")):
        if path.startswith(prefix):
            pn = urllib.parse.unquote(path[len(prefix):])
            if source == "digikey":
                found = _find(files, "p.source = 'digikey' AND p.source_pn = ?", (pn,))
                if found is None and pn.endswith("-ND"):
                    found = _find(files, "p.mfr = ?", (pn[:-3],))
            else:
                found = _find(files, "p.mfr = ?", (pn.split("-", 1)[1],)) if "-" in pn else None
            if found is None:
                return None
            return json.dumps(_detail(*found)).encode("utf-8"), "application/json"
    if path.startswith("/detail/"):
        lcsc = _lcsc(path[len("/detail/"):])
        found = _find(files, "p.lcsc = ?", (lcsc,)) if lcsc is not None else None
        if found is None:
            return None
        return json.dumps(_detail(*found)).encode("utf-8"), "application/json"
    if path.startswith("/step/"):
        lcsc = _lcsc(path[len("/step/"):])
        found = _find(files, "p.lcsc = ?", (lcsc,)) if lcsc is not None else None
        if found is None or not found[0].get("has_model"):
            return None
        package = found[0].get("package") or ""
        text = stepgen.step_text(package, _model_title(package))
        return gzip.compress(text.encode("ascii"), mtime=0), "application/octet-stream"
    return False
