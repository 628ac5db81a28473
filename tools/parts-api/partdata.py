"""Part data of the local parts API: detail records and STEP models for the
parts of the served library files.

A detail is generated from the part's catalog row and the library's own seed
(the "ovgen seed N" of its meta table), so the same library always gives the
same details: price breaks from the unit price, attributes from the part's
parameters, a designator from the category, and for some parts Mouser and
Digi-Key offers. A model is the package drawn by stepgen, gzip-compressed.

A part with CAD data (has_cad) of a kind and package that one of the
repository's catalog samples draws (tests/fixtures/catalog) carries that
sample's symbol and footprint: a bipolar transistor in "SOT-23" the NPN
transistor, an EEPROM in "SOIC-8" the 8-pin EEPROM. Other parts carry none.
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


# The catalog samples, by package and subcategory: the stem of a
# *.symbol.ndjson and *.footprint.ovfp.json pair in the samples directory.
CATALOG_SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "catalog")
_CAD_SAMPLES = {("SOT-23", "Bipolar Transistors - BJT"): "sot23-npn", ("SOIC-8", "EEPROM / FLASH"): "soic8-eeprom"}


def _sample(stem, suffix):
    try:
        with open(os.path.join(CATALOG_SAMPLES, stem + suffix), "r", encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def _cad(row):
    """(symbol_ndjson, footprint_ovfp) of a part: both texts, or both None."""
    stem = _CAD_SAMPLES.get((row.get("package"), row.get("subcategory"))) if row.get("has_cad") else None
    if stem is None:
        return None, None
    symbol, footprint = _sample(stem, ".symbol.ndjson"), _sample(stem, ".footprint.ovfp.json")
    return (symbol, footprint) if symbol is not None and footprint is not None else (None, None)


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
    symbol, footprint = _cad(row)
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
