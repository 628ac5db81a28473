#!/usr/bin/env python3
"""A small STEP writer for the local parts API: a part's package as boxes.

Writes an ISO 10303-21 file (AP214, millimetres) whose shape is one manifold
solid per box: the package body and each lead, sized from the package name
(R_0603, 0805, SOT-23, SOT-23-5, SOIC-8, TSSOP-14, QFN-16(3x3), ...). Names it
does not know get a generic body with leads on two sides.

    python3 tools/parts-api/stepgen.py PACKAGE > model.step

Only standard-library modules are used.
"""

import re
import sys

# Corners of a box: index = x + 2y + 4z. Faces counter-clockwise seen from outside.
_FACES = [
    ((0, 2, 3, 1), (0, 0, -1)),
    ((4, 5, 7, 6), (0, 0, 1)),
    ((0, 1, 5, 4), (0, -1, 0)),
    ((2, 6, 7, 3), (0, 1, 0)),
    ((0, 4, 6, 2), (-1, 0, 0)),
    ((1, 3, 7, 5), (1, 0, 0)),
]

_CHIP = {  # imperial size code -> (length, width, height) in mm
    "0201": (0.6, 0.3, 0.3), "0402": (1.0, 0.5, 0.35), "0603": (1.6, 0.8, 0.45), "0805": (2.0, 1.25, 0.6),
    "1206": (3.2, 1.6, 0.6), "1210": (3.2, 2.5, 0.6), "1812": (4.5, 3.2, 0.8), "2010": (5.0, 2.5, 0.6),
    "2512": (6.3, 3.2, 0.6),
}


def num(v):
    text = "%.6f" % v
    text = text.rstrip("0")
    if text.endswith("."):
        text += "0"
    if text in ("-0.0",):
        text = "0.0"
    return text


# Families whose name carries a number of its own (not a lead count), with the
# leads they have when the name states none ("SOT-23" 3, "SOT-23-5" 5).
_FAMILIES = [("SOT-23", 3), ("SOT-323", 3), ("SOT-523", 3), ("SC-70", 3), ("SOT-89", 3), ("SOT-223", 4),
             ("TO-92", 3), ("TO-220", 3), ("TO-252", 3)]


def _family(name):
    for family, leads in _FAMILIES:
        if name.startswith(family) and not name[len(family):len(family) + 1].isdigit():
            return family, leads
    return "", 0


def lead_count(package):
    """The leads a package name states ("SOIC-8", "QFN-16(3x3)", "SOT-23-5",
    "SOT-23-3L", "TO-252-2(DPAK)"): a "-N" at the end or before "(", after
    the family's own number. 0 when it states none."""
    name = package.upper()
    family, _ = _family(name)
    pins = re.search(r"-(\d+)L?(?=$|\()", name[len(family):])
    return int(pins.group(1)) if pins else 0


def boxes_for(package):
    """(x0, y0, z0, x1, y1, z1) boxes in mm: the body first, then the leads."""
    name = package.upper()
    chip = re.search(r"(?:^|[_\- ])(\d{4})(?:$|[_\- (])", name) or re.fullmatch(r"(\d{4})", name)
    if chip and chip.group(1) in _CHIP:
        length, width, height = _CHIP[chip.group(1)]
        cap = min(0.3, length / 4)
        half_l, half_w = length / 2, width / 2
        return [
            (-half_l + cap, -half_w, 0.0, half_l - cap, half_w, height),
            (-half_l, -half_w, 0.0, -half_l + cap, half_w, height),
            (half_l - cap, -half_w, 0.0, half_l, half_w, height),
        ]
    family, family_leads = _family(name)
    count = lead_count(name) or family_leads
    size = re.search(r"\((\d+(?:\.\d+)?)X(\d+(?:\.\d+)?)\)", name)
    if family in ("SOT-23", "SOT-323", "SC-70"):
        body = (2.9, 1.6, 1.1) if family == "SOT-23" else (2.0, 1.25, 0.9)
        return _two_rows(body, count, 0.95, 0.6, 0.4, 0.15)
    case = re.fullmatch(r"CASE-[A-Z]-(\d\d)(\d\d)", name)  # a moulded two-terminal case, metric size code
    if case:
        length, width = int(case.group(1)) / 10, int(case.group(2)) / 10
        return _two_rows((length - 1.2, width, min(width, 2.8)), 2, 0.0, 0.6, width * 0.6, 0.15, ends=True)
    if name.startswith(("QFN", "DFN", "WSON", "USON")):
        w, h = (float(size.group(1)), float(size.group(2))) if size else (3.0, 3.0)
        count = count or 8
        return _flat(w, h, 0.8, count, name.startswith("QFN"))
    if name.startswith(("SOIC", "SOP", "TSSOP", "MSOP", "SSOP")):
        count = count or 8
        pitch = 1.27 if name.startswith(("SOIC", "SOP")) else 0.65
        width = 3.9 if name.startswith(("SOIC", "SOP")) else 3.0 if name.startswith("MSOP") else 4.4
        body = ((count // 2) * pitch + 0.4, width, 1.5)
        return _two_rows(body, count, pitch, 1.0, 0.4, 0.2)
    if name.startswith(("SOD", "SMA", "SMB", "SMC", "DO-")):
        return _two_rows((2.7, 1.6, 1.1), 2, 0.0, 0.8, 1.0, 0.15, ends=True)
    count = count or 3
    return _two_rows((max(count, 2) * 1.27 + 0.5, 4.0, 2.0), max(count, 2), 1.27, 1.0, 0.5, 0.3)


def _two_rows(body, count, pitch, lead_len, lead_w, lead_h, ends=False):
    length, width, height = body
    out = [(-length / 2, -width / 2, 0.1, length / 2, width / 2, height)]
    if ends:
        out.append((-length / 2 - lead_len, -lead_w / 2, 0.0, -length / 2, lead_w / 2, lead_h))
        out.append((length / 2, -lead_w / 2, 0.0, length / 2 + lead_len, lead_w / 2, lead_h))
        return out
    bottom = (count + 1) // 2
    top = count - bottom
    for n, y0, y1 in ((bottom, -width / 2 - lead_len, -width / 2), (top, width / 2, width / 2 + lead_len)):
        for i in range(n):
            x = (i - (n - 1) / 2) * pitch
            out.append((x - lead_w / 2, y0, 0.0, x + lead_w / 2, y1, lead_h))
    return out


def _flat(w, h, height, count, four_sides):
    out = [(-w / 2, -h / 2, 0.05, w / 2, h / 2, height)]
    sides = 4 if four_sides else 2
    per = max(count // sides, 1)
    pitch = min(0.5 if four_sides else 0.65, (w - 0.4) / per)
    for side in range(sides):
        for i in range(per):
            c = (i - (per - 1) / 2) * pitch
            if side == 0:
                out.append((c - 0.12, -h / 2, 0.0, c + 0.12, -h / 2 + 0.4, 0.05))
            elif side == 1:
                out.append((c - 0.12, h / 2 - 0.4, 0.0, c + 0.12, h / 2, 0.05))
            elif side == 2:
                out.append((-w / 2, c - 0.12, 0.0, -w / 2 + 0.4, c + 0.12, 0.05))
            else:
                out.append((w / 2 - 0.4, c - 0.12, 0.0, w / 2, c + 0.12, 0.05))
    return out


class _Writer:
    def __init__(self):
        self.lines = []
        self.shared = {}

    def add(self, text):
        self.lines.append(text)
        return "#%d" % len(self.lines)

    def once(self, text):
        """An entity written once and named by every later user of the same text."""
        if text not in self.shared:
            self.shared[text] = self.add(text)
        return self.shared[text]

    def point(self, p):
        return self.once("CARTESIAN_POINT('',(%s,%s,%s));" % tuple(num(c) for c in p))

    def direction(self, d):
        return self.once("DIRECTION('',(%s,%s,%s));" % tuple(num(c) for c in d))

    def box(self, b):
        x0, y0, z0, x1, y1, z1 = b
        corners = [((x0, x1)[i & 1], (y0, y1)[(i >> 1) & 1], (z0, z1)[(i >> 2) & 1]) for i in range(8)]
        vertices = [self.add("VERTEX_POINT('',%s);" % self.point(c)) for c in corners]
        edges = {}

        def edge(a, b):
            if (b, a) in edges:
                return "ORIENTED_EDGE('',*,*,%s,.F.)" % edges[(b, a)]
            if (a, b) not in edges:
                pa, pb = corners[a], corners[b]
                d = tuple(pb[k] - pa[k] for k in range(3))
                length = max(abs(c) for c in d)
                unit = tuple(c / length for c in d)
                vec = self.add("VECTOR('',%s,%s);" % (self.direction(unit), num(length)))
                line = self.add("LINE('',%s,%s);" % (self.point(pa), vec))
                edges[(a, b)] = self.add("EDGE_CURVE('',%s,%s,%s,.T.);" % (vertices[a], vertices[b], line))
            return "ORIENTED_EDGE('',*,*,%s,.T.)" % edges[(a, b)]

        faces = []
        for loop, normal in _FACES:
            oriented = [self.add(edge(loop[i], loop[(i + 1) % 4]) + ";") for i in range(4)]
            edge_loop = self.add("EDGE_LOOP('',(%s));" % ",".join(oriented))
            bound = self.add("FACE_OUTER_BOUND('',%s,.T.);" % edge_loop)
            p0, p1 = corners[loop[0]], corners[loop[1]]
            d = tuple(p1[k] - p0[k] for k in range(3))
            length = max(abs(c) for c in d)
            ref = tuple(c / length for c in d)
            axis = self.add("AXIS2_PLACEMENT_3D('',%s,%s,%s);" % (self.point(p0), self.direction(normal),
                                                                  self.direction(ref)))
            plane = self.add("PLANE('',%s);" % axis)
            faces.append(self.add("ADVANCED_FACE('',(%s),%s,.T.);" % (bound, plane)))
        shell = self.add("CLOSED_SHELL('',(%s));" % ",".join(faces))
        return self.add("MANIFOLD_SOLID_BREP('',%s);" % shell)


def step_text(package, title=None):
    """The STEP file of a package as text (ASCII)."""
    title = re.sub(r"[^A-Za-z0-9_.\-]", "_", title or package) or "model"
    w = _Writer()
    app = w.add("APPLICATION_CONTEXT('automotive design');")
    w.add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,%s);" % app)
    pctx = w.add("PRODUCT_CONTEXT('',%s,'mechanical');" % app)
    product = w.add("PRODUCT('%s','%s','',(%s));" % (title, title, pctx))
    w.add("PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(%s));" % product)
    formation = w.add("PRODUCT_DEFINITION_FORMATION('','',%s);" % product)
    dctx = w.add("PRODUCT_DEFINITION_CONTEXT('part definition',%s,'design');" % app)
    definition = w.add("PRODUCT_DEFINITION('design','',%s,%s);" % (formation, dctx))
    shape = w.add("PRODUCT_DEFINITION_SHAPE('','',%s);" % definition)
    length = w.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));")
    angle = w.add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));")
    solid_angle = w.add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());")
    uncertainty = w.add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),%s,'distance_accuracy_value',"
                        "'confusion accuracy');" % length)
    context = w.add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((%s))"
                    "GLOBAL_UNIT_ASSIGNED_CONTEXT((%s,%s,%s))REPRESENTATION_CONTEXT('Context #1',"
                    "'3D Context with UNIT and UNCERTAINTY'));" % (uncertainty, length, angle, solid_angle))
    origin = w.add("AXIS2_PLACEMENT_3D('',%s,%s,%s);" % (w.point((0, 0, 0)), w.direction((0, 0, 1)),
                                                         w.direction((1, 0, 0))))
    solids = [w.box(b) for b in boxes_for(package)]
    rep = w.add("ADVANCED_BREP_SHAPE_REPRESENTATION('%s',(%s),%s);" % (title, ",".join([origin] + solids), context))
    w.add("SHAPE_DEFINITION_REPRESENTATION(%s,%s);" % (shape, rep))
    head = [
        "ISO-10303-21;",
        "HEADER;",
        "FILE_DESCRIPTION(('Orvanta Parts demo model of %s'),'2;1');" % title,
        "FILE_NAME('%s.step','2025-01-01T00:00:00',('Orvanta Parts'),(''),'ov-stepgen','ov-stepgen','');" % title,
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));",
        "ENDSEC;",
        "DATA;",
    ]
    body = ["#%d=%s" % (i + 1, line) for i, line in enumerate(w.lines)]
    return "\n".join(head + body + ["ENDSEC;", "END-ISO-10303-21;", ""])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: stepgen.py PACKAGE")
    sys.stdout.write(step_text(sys.argv[1]))
