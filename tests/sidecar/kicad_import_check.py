#!/usr/bin/env python3
"""KiCad 9 as the judge of what orvanta-import writes.

  kicad_import_check.py judge TOOL
      Converts the catalog samples (tests/fixtures/catalog) with the page's
      kicad-convert entry for KiCad 9, imports every one into a fresh project
      and into a fresh global KiCad configuration, then has kicad-cli plot the
      symbol library and the footprint library of each, and reads both library
      tables and every model element.

  kicad_import_check.py app OVCTL
      The whole road from the app's side: every converted sample sent through
      "ovctl call import_part" (the tool beside ovctl) into a fresh project
      of a home whose KiCad is 9.0; the answer must be a success naming the
      symbol and the footprint, and kicad-cli must plot the project's libraries.

  kicad_import_check.py kept-model TOOL
      Two parts of one package, SOT-23: the NPN transistor with a 3D model,
      then the PNP one without. The second import replaces footprint SOT-23,
      which must keep the first one's model element: kicad-cli plots the
      footprint library and exports a board placing the footprint to STEP
      with the model in it, in project and in global scope, and no model
      file is removed or changed.

  kicad_import_check.py kill-loop TOOL
      Kills an import into a library that already holds symbols with SIGKILL
      at random moments. After every kill each library file must be either
      byte-identical to before or complete, and complete files must be
      readable by kicad-cli; the next import must then succeed.

The footprints are converted for KiCad 9 (its format 20241229), and every
check judges the files exactly as the tool wrote them. Prints one line per
case and a last line "N passed, N failed"; exits 1 on any failure.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures" / "catalog"
OWN = ROOT / "tests" / "kicad" / "fixtures"
SAMPLES = ROOT / "tools" / "parts-api" / "samples"
SOLID_STEP = ROOT / "tests" / "fixtures" / "step" / "chip-0603.step"
KNOWN_BAD = ROOT / "tests" / "kicad" / "known-bad"
TSX = ROOT / "node_modules" / ".bin" / "tsx"
CLI = ROOT / "web" / "src" / "kicad" / "cli.ts"
KICAD9_FP_VERSION = "20241229"
LIB = "orvanta-parts"
TRIALS = 60
STEP = b"ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n"


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def ok(self, name):
        print(f"ok    {name}", flush=True)
        self.passed += 1

    def fail(self, name, detail=""):
        print(f"FAIL  {name}", flush=True)
        for line in str(detail).splitlines()[:15]:
            print(f"      {line}")
        self.failed += 1

    def check(self, cond, name, detail=""):
        if cond:
            self.ok(name)
        else:
            self.fail(name, detail)
        return cond

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        sys.exit(0 if self.failed == 0 else 1)


# --- a small s-expression reader of its own, independent of the tool's -------

class Quoted(str):
    """A string token (as opposed to a bare word)."""


def write_sexpr(item):
    if isinstance(item, list):
        return "(" + " ".join(write_sexpr(c) for c in item) + ")"
    if isinstance(item, Quoted):
        return '"' + item.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
    return item


def sexpr(text):
    """The one list the text holds, as nested Python lists of str; raises ValueError."""
    pos, n = 0, len(text)
    stack, root = [], None
    while pos < n:
        c = text[pos]
        if c in " \t\r\n":
            pos += 1
        elif c == "(":
            if root is not None:
                raise ValueError(f"text after the outermost list at {pos}")
            stack.append([])
            pos += 1
        elif c == ")":
            if not stack:
                raise ValueError(f"unbalanced ) at {pos}")
            done = stack.pop()
            if stack:
                stack[-1].append(done)
            else:
                root = done
            pos += 1
        elif not stack:
            raise ValueError(f"text outside the list at {pos}")
        elif c == '"':
            out, pos = [], pos + 1
            while True:
                if pos >= n or text[pos] in "\r\n":
                    raise ValueError("unterminated string")
                if text[pos] == '"':
                    break
                if text[pos] == "\\":
                    esc = text[pos + 1]
                    out.append({"n": "\n", "t": "\t", "r": "\r"}.get(esc, esc))
                    pos += 2
                else:
                    out.append(text[pos])
                    pos += 1
            stack[-1].append(Quoted("".join(out)))
            pos += 1
        else:
            m = re.compile(r'[^\s()"]+').match(text, pos)
            stack[-1].append(m.group(0))
            pos = m.end()
    if stack or root is None:
        raise ValueError("lists not closed at the end")
    return root


def children(lst, key):
    return [c for c in lst if isinstance(c, list) and c and c[0] == key]


def field(lst, key):
    for c in children(lst, key):
        if len(c) > 1 and isinstance(c[1], str):
            return c[1]
    return None


# --- kicad-cli -----------------------------------------------------------------

def run(cmd, env, timeout=120):
    return subprocess.run(cmd, env=env, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


def plot_symbols(lib_file, out_dir, env, timeout=120):
    """The names kicad-cli plotted from the library, or (None, log) when it refused it
    or did not finish within the time."""
    out_dir.mkdir(parents=True, exist_ok=True)
    try:
        r = run(["kicad-cli", "sym", "export", "svg", "-o", str(out_dir), str(lib_file)], env, timeout)
    except subprocess.TimeoutExpired:
        return None, f"kicad-cli did not finish within {timeout} s"
    log = (r.stdout + r.stderr).decode(errors="replace")
    if r.returncode != 0 or not list(out_dir.glob("*.svg")):
        return None, log
    return set(re.findall(r"Plotting symbol '([^']*)'", log)), log


def plot_footprints(pretty, out_dir, env, timeout=120):
    """The footprint names kicad-cli plotted from the folder as written, or (None, log)
    when it refused the folder, did not finish within the time, or a file in it is
    not in KiCad 9's format."""
    mods = {f.stem for f in pretty.glob("*.kicad_mod")}
    newer = [f.name for f in sorted(pretty.glob("*.kicad_mod"))
             if f"\n\t(version {KICAD9_FP_VERSION})\n" not in f.read_text()]
    if newer:
        return None, f"not written in KiCad 9's format {KICAD9_FP_VERSION}: {newer}"
    svg = out_dir / "svg"
    svg.mkdir(parents=True, exist_ok=True)
    try:
        r = run(["kicad-cli", "fp", "export", "svg", "-o", str(svg), str(pretty)], env, timeout)
    except subprocess.TimeoutExpired:
        return None, f"kicad-cli did not finish within {timeout} s"
    log = (r.stdout + r.stderr).decode(errors="replace")
    svgs = {f.stem for f in svg.glob("*.svg")}
    if r.returncode != 0 or not mods or svgs != mods:
        return None, log + f"\nfootprints {sorted(mods)}, plotted {sorted(svgs)}"
    return svgs, log


# --- the samples ------------------------------------------------------------------

def convert_samples(work, env, fields=None, tag="payload"):
    """Import payloads (symbol library text and footprint folder) of the samples."""
    pairs = []
    for sym in sorted(FIXTURES.glob("*.symbol.ndjson")):
        stem = sym.name[: -len(".symbol.ndjson")]
        fp = FIXTURES / f"{stem}.footprint.ovfp.json"
        pairs.append((stem, sym, fp if fp.exists() else OWN / "shapes.footprint.ovfp.json"))
    # Footprints without a symbol sample of their own go with the small op-amp.
    for fp in sorted(FIXTURES.glob("*.footprint.ovfp.json")):
        stem = fp.name[: -len(".footprint.ovfp.json")]
        if not (FIXTURES / f"{stem}.symbol.ndjson").exists():
            pairs.append((stem, FIXTURES / "worked-opamp.symbol.ndjson", fp))
    payloads = []
    for stem, sym, fp in pairs:
        out = work / tag / stem
        cmd = [str(TSX), str(CLI), "payload", str(sym), str(fp), "--name", stem, "--kicad-version", "9.0",
               "--out-dir", str(out)]
        if fields is not None:
            cmd += ["--fields", json.dumps(fields)]
        r = run(cmd, env)
        if r.returncode != 0:
            raise RuntimeError(f"kicad-convert payload {stem} failed: {r.stderr.decode(errors='replace')}")
        names = json.loads(r.stdout)
        payloads.append({
            "stem": stem,
            "symbol_file": out / "symbol.kicad_sym",
            "symbol": names["symbolName"],
            "footprint_file": out / f"{LIB}.pretty" / f"{names['footprintName']}.kicad_mod",
            "footprint": names["footprintName"],
        })
    return payloads


def tool_args(tool, p, scope, out_dir, table_dir, model):
    args = [tool, "--from-files", "--symbol-file", str(p["symbol_file"]), "--symbol-name", p["symbol"],
            "--footprint-file", str(p["footprint_file"]), "--footprint-name", p["footprint"]]
    if model is not None:
        args += ["--model-file", str(model)]
    args += ["--output-dir", str(out_dir), "--lib-name", LIB, "--scope", scope]
    args += ["--project-dir" if scope == "project" else "--kicad-config-dir", str(table_dir)]
    return args


def import_part(tool, p, scope, out_dir, table_dir, model, env):
    r = run(tool_args(tool, p, scope, out_dir, table_dir, model), env, timeout=60)
    report = None
    if r.returncode == 0:
        try:
            report = json.loads(r.stdout)
        except ValueError:
            pass
    return r, report


def expand(uri, project):
    if project is not None and uri.startswith("${KIPRJMOD}"):
        uri = str(project) + uri[len("${KIPRJMOD}"):]
    return Path(uri)


def check_table(res, label, path, kind, target, project, template):
    try:
        table = sexpr(path.read_text())
    except (OSError, ValueError) as e:
        res.fail(f"{label} reads", e)
        return
    entries = [c for c in children(table, "lib") if field(c, "name") == LIB]
    detail = path.read_text()[-600:]
    if not res.check(table[0] == kind and len(entries) == 1, f"{label} names {LIB} once", detail):
        return
    uri = field(entries[0], "uri") or ""
    res.check(expand(uri, project).resolve() == target.resolve() and target.exists(),
              f"{label} points at {target.name} ({uri})", detail)
    if project is not None:
        res.check(uri.startswith("${KIPRJMOD}/"), f"{label} location is project-relative", uri)
    if template is not None and template.exists():
        stock = {field(c, "name") for c in children(sexpr(template.read_text()), "lib")}
        ours = {field(c, "name") for c in children(table, "lib")}
        res.check(stock and stock <= ours, f"{label} keeps KiCad's {len(stock)} stock libraries",
                  sorted(stock - ours)[:10])


def check_erc(res, label, lib_file, names, project_dir, env, work):
    """kicad-cli's ERC over a schematic that places every symbol by its library id:
    it loads the library tables the project sees and reports a symbol it cannot
    find through them."""
    lib = sexpr(lib_file.read_text())
    cached, placed = [], []
    for n, sym in enumerate(s for s in children(lib, "symbol") if s[1] in names):
        cached.append(write_sexpr(["symbol", Quoted(f"{LIB}:{sym[1]}")] + sym[2:]))
        x, y = 50.8 + 25.4 * (n % 6), 50.8 + 25.4 * (n // 6)
        placed.append(
            f'(symbol (lib_id "{LIB}:{sym[1]}") (at {x} {y} 0) (unit 1) (exclude_from_sim no) (in_bom yes)'
            f' (on_board yes) (dnp no) (uuid "00000000-0000-4000-8000-{n + 1:012d}")'
            f' (property "Reference" "U{n + 1}" (at {x} {y - 5.08} 0) (effects (font (size 1.27 1.27))))'
            f' (property "Value" "{sym[1]}" (at {x} {y + 5.08} 0) (effects (font (size 1.27 1.27))))'
            f' (instances (project "demo" (path "/00000000-0000-4000-8000-000000000000"'
            f' (reference "U{n + 1}") (unit 1)))))')
    sch = project_dir / "demo.kicad_sch"
    sch.write_text('(kicad_sch (version 20250114) (generator "eeschema") (generator_version "9.0")\n'
                   ' (uuid "00000000-0000-4000-8000-000000000000") (paper "A4")\n'
                   ' (lib_symbols\n  ' + "\n  ".join(cached) + ")\n " + "\n ".join(placed) +
                   '\n (sheet_instances (path "/" (page "1"))))\n')
    report = work / f"erc-{label}.rpt"
    r = run(["kicad-cli", "sch", "erc", "--severity-all", "-o", str(report), str(sch)], env)
    log = (r.stdout + r.stderr).decode(errors="replace")
    text = report.read_text() if report.exists() else ""
    issues = [line for line in text.splitlines() if "lib_symbol" in line]
    res.check(r.returncode == 0 and report.exists() and len(placed) == len(names) and not issues and
              "Error loading" not in log,
              f"{label}: KiCad finds all {len(names)} symbols through the library tables (ERC)",
              "\n".join(issues) + "\n" + log)


BOARD_LAYERS = [(0, "F.Cu", "signal"), (2, "B.Cu", "signal"), (13, "F.Paste", "user"), (15, "B.Paste", "user"),
                (5, "F.SilkS", "user"), (7, "B.SilkS", "user"), (1, "F.Mask", "user"), (3, "B.Mask", "user"),
                (25, "Edge.Cuts", "user"), (31, "F.CrtYd", "user"), (29, "B.CrtYd", "user"), (35, "F.Fab", "user"),
                (33, "B.Fab", "user")]


def check_drc(res, label, pretty, board_dir, env, work):
    """kicad-cli's DRC over a board that places every footprint of the folder by
    its library id: it loads the footprint library tables the project sees and
    reports a footprint it cannot find through them."""
    placed = []
    for n, f in enumerate(sorted(pretty.glob("*.kicad_mod"))):
        fp = sexpr(f.read_text())
        keep = [c for c in fp[2:] if not (isinstance(c, list) and c[0] in ("version", "generator",
                                                                            "generator_version"))]
        at = ["at", str(100 + 20 * n), "100"]
        uuid = ["uuid", Quoted(f"00000000-0000-4000-8000-{n + 1:012d}")]
        placed.append(write_sexpr(["footprint", Quoted(f"{LIB}:{f.stem}"), at, uuid] + keep))
    layers = " ".join(f'({i} "{name}" {kind})' for i, name, kind in BOARD_LAYERS)
    board = board_dir / "demo.kicad_pcb"
    board.write_text('(kicad_pcb (version 20241229) (generator "pcbnew") (generator_version "9.0")\n'
                     " (general (thickness 1.6) (legacy_teardrops no)) (paper \"A4\")\n"
                     f" (layers {layers})\n (setup (pad_to_mask_clearance 0)) (net 0 \"\")\n " +
                     "\n ".join(placed) + ")\n")
    report = work / f"drc-{label}.rpt"
    r = run(["kicad-cli", "pcb", "drc", "--severity-all", "-o", str(report), str(board)], env)
    log = (r.stdout + r.stderr).decode(errors="replace")
    text = report.read_text() if report.exists() else ""
    issues = [line for line in text.splitlines() if "lib_footprint" in line]
    res.check(r.returncode == 0 and report.exists() and placed and not issues and "Error loading" not in log,
              f"{label}: KiCad finds all {len(placed)} footprints through the library tables (DRC)",
              "\n".join(issues) + "\n" + log)


def check_models(res, label, pretty, shapes, project):
    bad = []
    for f in sorted(pretty.glob("*.kicad_mod")):
        models = children(sexpr(f.read_text()), "model")
        if len(models) != 1:
            bad.append(f"{f.name}: {len(models)} model elements")
            continue
        uri = models[0][1]
        path = expand(uri, project)
        if project is not None and not uri.startswith("${KIPRJMOD}/"):
            bad.append(f"{f.name}: {uri} is not project-relative")
        elif project is None and not Path(uri).is_absolute():
            bad.append(f"{f.name}: {uri} is not absolute")
        elif path.resolve() != (shapes / f"{f.stem}.step").resolve() or path.read_bytes() != STEP:
            bad.append(f"{f.name}: {uri} is not the copied model")
    res.check(not bad, f"{label} footprints point at their copied STEP models", "\n".join(bad))


# --- modes -------------------------------------------------------------------------

def judge(tool, work, env, res):
    payloads = convert_samples(work, env)
    res.check(len(payloads) >= 3, f"{len(payloads)} catalog samples converted")
    model = work / "model.step"
    model.write_bytes(STEP)
    project = work / "proj"
    project.mkdir()
    (project / "demo.kicad_pro").write_text("{}\n")
    global_env = with_home(env, work / "home-global")
    home = Path(global_env["HOME"])
    config = home / ".config" / "kicad" / "9.0"
    config.mkdir(parents=True)
    # Each scope has a home of its own: kicad-cli may write global tables while
    # it checks the project, and the project must not pass on the global ones.
    scopes = [
        ("project", project / "libs", project, project, with_home(env, work / "home-project")),
        ("global", home / "Documents" / "KiCad" / "9.0" / LIB, config, None, global_env),
    ]
    for scope, out, table_dir, prj, env in scopes:
        (out / f"{LIB}.pretty").mkdir(parents=True)
        res.check(not (table_dir / "sym-lib-table").exists() and not (table_dir / "fp-lib-table").exists(),
                  f"{scope}: no library tables before the first import")
        for p in payloads:
            r, report = import_part(tool, p, scope, out, table_dir, model, env)
            want = {"symbol": f"{LIB}:{p['symbol']}", "footprint": f"{LIB}:{p['footprint']}"}
            got = {k: report.get(k) for k in want} if isinstance(report, dict) else None
            res.check(got == want and isinstance(report.get("warnings"), list),
                      f"{scope}: {p['stem']} imports ({p['symbol']}, {p['footprint']})",
                      r.stderr.decode(errors="replace") + r.stdout.decode(errors="replace"))

        symbols = {p["symbol"] for p in payloads}
        plotted, log = plot_symbols(out / f"{LIB}.kicad_sym", work / "svg" / scope / "sym", env)
        res.check(plotted is not None and symbols <= plotted,
                  f"{scope}: kicad-cli plots the symbol library ({len(symbols)} symbols)", log)
        footprints = {p["footprint"] for p in payloads}
        plotted, log = plot_footprints(out / f"{LIB}.pretty", work / "svg" / scope / "fp", env)
        res.check(plotted == footprints,
                  f"{scope}: kicad-cli plots the footprint library ({len(footprints)} footprints)", log)
        check_models(res, scope, out / f"{LIB}.pretty", out / f"{LIB}.3dshapes", prj)
        # A project without tables of its own sees the global ones.
        erc_dir = project if prj is not None else work / "global-user-project"
        erc_dir.mkdir(exist_ok=True)
        (erc_dir / "demo.kicad_pro").write_text("{}\n")
        check_erc(res, scope, out / f"{LIB}.kicad_sym", symbols, erc_dir, env, work)
        check_drc(res, scope, out / f"{LIB}.pretty", erc_dir, env, work)
        template = None if prj is not None else Path("/usr/share/kicad/template")
        check_table(res, f"{scope} sym-lib-table", table_dir / "sym-lib-table", "sym_lib_table",
                    out / f"{LIB}.kicad_sym", prj, template and template / "sym-lib-table")
        check_table(res, f"{scope} fp-lib-table", table_dir / "fp-lib-table", "fp_lib_table",
                    out / f"{LIB}.pretty", prj, template and template / "fp-lib-table")
    refused_imports(tool, work, payloads, project, scopes[0][4], res)


def unloadable_payloads(work, payloads):
    """Payloads made elsewhere that KiCad 9 refuses or never finishes loading,
    with the part of the reason the import must give: the old conversion's pin
    turned by 45 degrees, and a footprint whose pad is turned by 1e20 degrees."""
    good = payloads[0]
    hang = work / "hang" / "HANG.kicad_mod"
    hang.parent.mkdir(parents=True, exist_ok=True)
    text = good["footprint_file"].read_text()
    turned, n = re.subn(r"(\n\t\(pad [^\n]*\n\t\t\(at \S+ \S+)(?: \S+)?\)", r"\1 1e+20)", text, count=1)
    if n != 1:
        raise RuntimeError(f"no pad to turn in {good['footprint_file']}")
    hang.write_text(turned)
    return [
        ("a pin turned by 45 degrees", dict(good, symbol_file=KNOWN_BAD / "pin-45.kicad_sym", symbol="OPAMP",
                                            footprint="LIMITS"), 'pin "3" of symbol "OPAMP_1_1"'),
        ("a pad turned by 1e20 degrees", dict(good, footprint_file=hang, footprint="HANG"), "turns by 1e+20 degrees"),
    ]


def check_refused(res, label, project, before, out_dir, work, env, reason, detail):
    """After a refused import: the reason given, every file of the project as it
    was, and kicad-cli still loads both libraries as they are."""
    after, temps = snapshot(project)
    res.check(reason, f"{label}: refused with the reason", detail)
    res.check(after == before and not temps, f"{label}: every file of the project is byte-identical",
              sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k)) + temps)
    plotted, log = plot_symbols(out_dir / f"{LIB}.kicad_sym", work / "svg" / label / "sym", env, timeout=20)
    res.check(plotted is not None, f"{label}: kicad-cli still loads the symbol library within 20 s", log)
    plotted, log = plot_footprints(out_dir / f"{LIB}.pretty", work / "svg" / label / "fp", env, timeout=20)
    res.check(plotted is not None, f"{label}: kicad-cli still loads the footprint library within 20 s", log)


def refused_imports(tool, work, payloads, project, env, res):
    """Each unloadable payload imported into the project that holds the samples."""
    for label, p, reason in unloadable_payloads(work, payloads):
        before, _ = snapshot(project)
        r, _ = import_part(tool, p, "project", project / "libs", project, None, env)
        err = r.stderr.decode(errors="replace")
        check_refused(res, label, project, before, project / "libs", work, env,
                      r.returncode == 1 and reason in err and "nothing was imported" in err, err)


def call_import_part(ovctl, p, project, env):
    """"import_part" of a payload into the project through ovctl: the run, its
    output and the answer (None when it is not JSON)."""
    args = {
        "lcscId": "C2040", "scope": "project", "projectDir": str(project),
        "symbolText": p["symbol_file"].read_text(), "symbolName": p["symbol"],
        "footprintText": p["footprint_file"].read_text(), "footprintName": p["footprint"],
        "hasModel": False,
    }
    r = run([ovctl, "call", "import_part", json.dumps(args)], env, timeout=180)
    out = r.stdout.decode(errors="replace")
    try:
        answer = json.loads(out)
    except ValueError:
        answer = None
    return r, out, answer


def app_road(ovctl, work, env, res):
    payloads = convert_samples(work, env)
    res.check(len(payloads) >= 3, f"{len(payloads)} catalog samples converted")
    env = with_home(env, work / "home-app")
    # A KiCad 9 configuration directory is what tells the app KiCad is there.
    (Path(env["HOME"]) / ".config" / "kicad" / "9.0").mkdir(parents=True)
    project = work / "app-proj"
    project.mkdir()
    (project / "demo.kicad_pro").write_text("{}\n")
    for p in payloads:
        r, out, answer = call_import_part(ovctl, p, project, env)
        want = f"Imported C2040 \u2014 symbol: {LIB}:{p['symbol']}, footprint: {LIB}:{p['footprint']}"
        ok = (isinstance(answer, dict) and answer.get("success") is True
              and str(answer.get("message", "")).split("\n")[0] == want)
        res.check(r.returncode == 0 and ok, f"import_part {p['stem']}: the answer names {p['symbol']} and "
                  f"{p['footprint']}", out + r.stderr.decode(errors="replace"))
    out = project / "libs"
    symbols = {p["symbol"] for p in payloads}
    plotted, log = plot_symbols(out / f"{LIB}.kicad_sym", work / "svg" / "app" / "sym", env)
    res.check(plotted is not None and symbols <= plotted,
              f"kicad-cli plots the project's symbol library ({len(symbols)} symbols)", log)
    footprints = {p["footprint"] for p in payloads}
    plotted, log = plot_footprints(out / f"{LIB}.pretty", work / "svg" / "app" / "fp", env)
    res.check(plotted == footprints, f"kicad-cli plots the project's footprint library ({len(footprints)})", log)
    check_table(res, "app sym-lib-table", project / "sym-lib-table", "sym_lib_table",
                out / f"{LIB}.kicad_sym", project, None)
    check_table(res, "app fp-lib-table", project / "fp-lib-table", "fp_lib_table",
                out / f"{LIB}.pretty", project, None)
    # What the page refuses never comes this way; a payload made elsewhere may.
    for label, p, reason in unloadable_payloads(work, payloads):
        before, _ = snapshot(project)
        r, text, answer = call_import_part(ovctl, p, project, env)
        message = str(answer.get("message", "")) if isinstance(answer, dict) else ""
        check_refused(res, f"import_part with {label}", project, before, out, work, env,
                      r.returncode == 0 and isinstance(answer, dict) and answer.get("success") is False and
                      message.startswith("Import failed: ") and reason in message,
                      text + r.stderr.decode(errors="replace"))


def convert(work, env, sym, fp, stem):
    """The import payload of one symbol sample and one footprint sample."""
    out = work / "payload" / stem
    r = run([str(TSX), str(CLI), "payload", str(sym), str(fp), "--name", stem, "--kicad-version", "9.0",
             "--out-dir", str(out)], env)
    if r.returncode != 0:
        raise RuntimeError(f"kicad-convert payload {stem} failed: {r.stderr.decode(errors='replace')}")
    names = json.loads(r.stdout)
    return {"stem": stem, "symbol_file": out / "symbol.kicad_sym", "symbol": names["symbolName"],
            "footprint_file": out / f"{LIB}.pretty" / f"{names['footprintName']}.kicad_mod",
            "footprint": names["footprintName"]}


def export_step(pretty, name, board_dir, env, work, label):
    """kicad-cli's STEP export of a board that places the footprint as the
    library holds it: the products of the written STEP and the export's log."""
    fp = sexpr((pretty / f"{name}.kicad_mod").read_text())
    keep = [c for c in fp[2:] if not (isinstance(c, list) and c[0] in ("version", "generator", "generator_version"))]
    placed = write_sexpr(["footprint", Quoted(f"{LIB}:{name}"), ["at", "100", "100"],
                          ["uuid", Quoted("00000000-0000-4000-8000-000000000001")]] + keep)
    layers = " ".join(f'({i} "{n}" {kind})' for i, n, kind in BOARD_LAYERS)
    board = board_dir / "demo.kicad_pcb"
    board.write_text('(kicad_pcb (version 20241229) (generator "pcbnew") (generator_version "9.0")\n'
                     " (general (thickness 1.6) (legacy_teardrops no)) (paper \"A4\")\n"
                     f" (layers {layers})\n (setup (pad_to_mask_clearance 0)) (net 0 \"\")\n {placed})\n")
    out = work / f"{label}.step"
    r = run(["kicad-cli", "pcb", "export", "step", "-f", "-o", str(out), str(board)], env)
    log = (r.stdout + r.stderr).decode(errors="replace")
    if r.returncode != 0 or not out.exists():
        return None, log
    return set(re.findall(r"PRODUCT\('([^']*)'", out.read_text(errors="replace"))), log


def kept_model(tool, work, env, res):
    fp = FIXTURES / "sot23-npn.footprint.ovfp.json"
    npn = convert(work, env, FIXTURES / "sot23-npn.symbol.ndjson", fp, "npn")
    pnp = convert(work, env, SAMPLES / "sot23-pnp.symbol.ndjson", fp, "pnp")
    if not res.check(npn["footprint"] == pnp["footprint"] == "SOT-23" and npn["symbol"] != pnp["symbol"],
                     "both parts convert to footprint SOT-23", f"{npn} {pnp}"):
        return
    solid = SOLID_STEP.read_bytes()
    project = work / "kept-proj"
    project.mkdir()
    (project / "demo.kicad_pro").write_text("{}\n")
    global_env = with_home(env, work / "home-kept-global")
    config = Path(global_env["HOME"]) / ".config" / "kicad" / "9.0"
    config.mkdir(parents=True)
    scopes = [
        ("project", project / "libs", project, project, with_home(env, work / "home-kept-project")),
        ("global", Path(global_env["HOME"]) / "Documents" / "KiCad" / "9.0" / LIB, config, None, global_env),
    ]
    for scope, out, table_dir, prj, env in scopes:
        (out / f"{LIB}.pretty").mkdir(parents=True)
        shapes = out / f"{LIB}.3dshapes"
        r, _ = import_part(tool, npn, scope, out, table_dir, SOLID_STEP, env)
        if not res.check(r.returncode == 0 and (shapes / "SOT-23.step").read_bytes() == solid,
                         f"{scope}: {npn['symbol']} imports with its model", r.stderr.decode(errors="replace")):
            continue
        first = (out / f"{LIB}.pretty" / "SOT-23.kicad_mod").read_text()
        models_before = {f.name: f.read_bytes() for f in shapes.iterdir()}
        r, report = import_part(tool, pnp, scope, out, table_dir, None, env)
        kept = 'The 3D model "SOT-23.step" of the replaced footprint was kept: the new footprint has none'
        res.check(isinstance(report, dict) and report.get("footprint") == f"{LIB}:SOT-23" and
                  kept in report.get("warnings", []),
                  f"{scope}: {pnp['symbol']} replaces SOT-23 and says the model was kept",
                  r.stderr.decode(errors="replace") + r.stdout.decode(errors="replace"))
        res.check({f.name: f.read_bytes() for f in shapes.iterdir()} == models_before,
                  f"{scope}: no model file removed or changed")
        written = (out / f"{LIB}.pretty" / "SOT-23.kicad_mod").read_text()
        models = children(sexpr(written), "model")
        uri = models[0][1] if len(models) == 1 else ""
        res.check(len(models) == 1 and expand(uri, prj).resolve() == (shapes / "SOT-23.step").resolve() and
                  (uri.startswith("${KIPRJMOD}/") if prj is not None else Path(uri).is_absolute()) and
                  children(sexpr(first), "model") == models,
                  f"{scope}: the footprint keeps the first one's model element ({uri})", written[-400:])
        plotted, log = plot_footprints(out / f"{LIB}.pretty", work / "svg" / f"kept-{scope}", env)
        res.check(plotted == {"SOT-23"}, f"{scope}: kicad-cli plots the footprint library", log)
        board_dir = project if prj is not None else work / "kept-global-board"
        board_dir.mkdir(exist_ok=True)
        products, log = export_step(out / f"{LIB}.pretty", "SOT-23", board_dir, env, work, f"kept-{scope}")
        res.check(products is not None and "SOT-23" in products and "Could not add 3D model" not in log,
                  f"{scope}: kicad-cli's STEP export of a board with the footprint has its model", log)


def snapshot(root):
    """Every file below root (relative path -> bytes), temporary files of the tool apart."""
    files, temps = {}, []
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = Path(dirpath) / name
            rel = str(path.relative_to(root))
            if ".orvanta-tmp-" in name:
                temps.append(rel)
            else:
                files[rel] = path.read_bytes()
    return files, temps


def kill_loop(tool, work, env, res):
    payloads = convert_samples(work, env)
    model = work / "model.step"
    model.write_bytes(STEP)
    base = work / "base"
    (base / "libs" / f"{LIB}.pretty").mkdir(parents=True)
    # The library holds symbols already; the tables are left for the killed
    # import to create, so their writes are under the knife too.
    for p in payloads[:2]:
        r, _ = import_part(tool, p, "project", base / "libs", base, model, env)
        if r.returncode != 0:
            res.fail("base library builds", r.stderr.decode(errors="replace"))
            return
    for table in ("sym-lib-table", "fp-lib-table"):
        (base / table).unlink()
    before, _ = snapshot(base)
    # Two kinds of import alternate: a new symbol appended, and one of the
    # library's symbols replaced in place by a text that differs (a part
    # number added).
    changed = convert_samples(work, env, fields={"mpn": "KILL-LOOP-1"}, tag="changed")[0]
    if changed["symbol_file"].read_bytes() == payloads[0]["symbol_file"].read_bytes():
        res.fail("the replacing symbol differs from the one in the library")
        return
    jobs = [payloads[2], changed]

    verified = {}  # sha256 of a complete file -> whether KiCad (or the table reader) accepted it

    base_symbols = {p["symbol"] for p in payloads[:2]}

    def complete(rel, data, trial_dir, job):
        key = (rel, hashlib.sha256(data).hexdigest())
        if key in verified:
            return verified[key]
        path = trial_dir / rel
        good, detail = False, ""
        if rel.endswith(".kicad_sym"):
            names, detail = plot_symbols(path, work / "verify" / str(len(verified)), env)
            want = base_symbols | {job["symbol"]}
            good = names is not None and want <= names
        elif rel.endswith(".kicad_mod"):
            one = work / "verify" / str(len(verified)) / "one.pretty"
            one.mkdir(parents=True)
            shutil.copy(path, one)
            names, detail = plot_footprints(one, work / "verify" / str(len(verified)), env)
            good = names == {path.stem}
        elif rel.endswith("lib-table"):
            try:
                t = sexpr(data.decode())
                good = [field(c, "name") for c in children(t, "lib")] == [LIB]
            except ValueError as e:
                detail = str(e)
        elif rel.endswith(".step"):
            good = data == STEP
        verified[key] = good
        if not good:
            res.fail(f"{rel} after a kill is complete and readable", detail)
        return good

    # How long one import takes, so the kills spread over its whole run.
    durations = []
    for job in jobs:
        for _ in range(3):
            trial = work / "timing"
            shutil.rmtree(trial, ignore_errors=True)
            shutil.copytree(base, trial)
            t0 = time.monotonic()
            r, _ = import_part(tool, job, "project", trial / "libs", trial, model, env)
            durations.append(time.monotonic() - t0)
    span = max(durations) * 1.3

    rng = random.Random(int(os.environ.get("OV_KILL_SEED", "0")) or None)
    outcomes = {"untouched": 0, "partly written": 0, "all written": 0}
    bad_trials = []
    recover_failures = []
    for n in range(TRIALS):
        job = jobs[n % 2]
        trial = work / "trial"
        shutil.rmtree(trial, ignore_errors=True)
        shutil.copytree(base, trial)
        proc = subprocess.Popen(tool_args(tool, job, "project", trial / "libs", trial, model), env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, span))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        after, _ = snapshot(trial)
        changed = 0
        for rel, data in after.items():
            if before.get(rel) == data:
                continue
            changed += 1
            if not complete(rel, data, trial, job):
                bad_trials.append(f"trial {n}: {rel}")
        missing = [rel for rel in before if rel not in after]
        if missing:
            bad_trials.append(f"trial {n}: lost {missing}")
        outcomes["untouched" if changed == 0 else "partly written" if changed < 5 else "all written"] += 1
        # The next import clears what the killed one left and lands whole.
        r, _ = import_part(tool, job, "project", trial / "libs", trial, model, env)
        files, temps = snapshot(trial)
        if r.returncode != 0 or temps:
            recover_failures.append(f"trial {n}: exit {r.returncode}, temporary files {temps}, "
                                    f"{r.stderr.decode(errors='replace')}")
        for rel, data in files.items():
            if before.get(rel) != data and not complete(rel, data, trial, job):
                recover_failures.append(f"trial {n}: {rel} after the next import")

    print(f"      {TRIALS} kills within {span * 1000:.0f} ms of the start: " +
          ", ".join(f"{v} {k}" for k, v in outcomes.items()))
    res.check(not bad_trials, f"{TRIALS} killed imports leave every library file as it was or complete",
              "\n".join(bad_trials))
    res.check(not recover_failures, "the import after each kill succeeds and leaves no temporary file",
              "\n".join(recover_failures))
    res.check(len(verified) > 0 and all(verified.values()),
              f"kicad-cli reads every complete state ({len(verified)} distinct files checked)")


def remove_scratch(top):
    """Removes a scratch folder of this check without reaching past it: a link
    in it is removed, never followed (shutil.rmtree), and only a folder of its
    own gets its owner's access back first, so that what it holds can go.
    (tempfile.TemporaryDirectory's own clean-up gives access back with a chmod
    that follows a link.)"""
    def own_access(path):
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode) and st.st_mode & 0o700 != 0o700:
            # Refuses a link that took the folder's place meanwhile.
            os.chmod(path, stat.S_IMODE(st.st_mode) | 0o700, follow_symlinks=False)

    try:
        own_access(top)
    except OSError:
        return
    for folder, names, _ in os.walk(top):  # never into a linked folder
        for name in names:
            try:
                own_access(os.path.join(folder, name))
            except (OSError, NotImplementedError):
                pass
    shutil.rmtree(top, ignore_errors=True)


def with_home(env, home):
    """The environment with its own home directory, where kicad-cli keeps its settings,
    and its own temporary directory, where kicad-cli keeps its instance file (and
    chmods the folder of it), tsx its pipes and the app its import folders."""
    (home / "tmp").mkdir(parents=True, exist_ok=True)
    env = dict(env)
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
               XDG_DATA_HOME=str(home / ".local" / "share"), TMPDIR=str(home / "tmp"))
    env.pop("KICAD_CONFIG_HOME", None)
    return env


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("judge", "kill-loop", "app", "kept-model"):
        print(__doc__)
        sys.exit(2)
    mode, tool = sys.argv[1], str(Path(sys.argv[2]).resolve())
    res = Results()
    if shutil.which("kicad-cli") is None:
        res.fail("kicad-cli present", "kicad-cli not found (scripts/install-deps.sh installs KiCad 9)")
        res.finish()
    if not TSX.exists():
        res.fail("node tools installed", f"{TSX} missing: run npm ci at the repository root")
        res.finish()
    work = Path(tempfile.mkdtemp(prefix="kicad-import-check."))
    try:
        # kicad-cli keeps its settings under the home directory: keep them in ours.
        env = with_home(os.environ, work / "home")
        version = run(["kicad-cli", "version"], env).stdout.decode(errors="replace")
        if not version.startswith("9."):
            res.fail("kicad-cli is KiCad 9", version)
            res.finish()
        try:
            {"judge": judge, "kill-loop": kill_loop, "app": app_road, "kept-model": kept_model}[mode](tool, work, env, res)
        except (RuntimeError, OSError, ValueError, subprocess.TimeoutExpired) as e:
            res.fail(f"{mode} runs to its end", repr(e))
    finally:
        remove_scratch(work)
    res.finish()


if __name__ == "__main__":
    main()
