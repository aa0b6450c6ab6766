#!/usr/bin/env python3
"""Writes the class reference of docs/lua.md (between its two marker lines)
from the bindings in Render/scripting: for each bound class its functions, the
arguments each one tests and what it returns. The test LuaReference checks the
document against the live bindings, so run this after a binding changes:
    scripts/lua-reference.py [docs/lua.md]"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- class reference: written by scripts/lua-reference.py -->"
END = "<!-- end of the class reference -->"

# Binding class -> Lua global and super class.
SUPER = {
    "RenderLayer": "RenderPass", "RenderAVLayer": "RenderLayer", "RenderCameraLayer": "RenderLayer",
    "RenderComp": "RenderAVLayer", "DynamicSourceComp": "RenderComp", "RenderManager": "RenderComp",
    "RenderContext": "RenderManager",
}
ORDER = ["RenderContext", "RenderManager", "RenderComp", "DynamicSourceComp", "RenderAVLayer",
         "RenderCameraLayer", "RenderLayer", "RenderPass", "AVSourceScript", "Config", "FilterManager",
         "AudioManager", "TimeUnit", "TimeRange", "Color", "Vec2", "Vec3", "Vec4", "Mat4", "Quaternion",
         "Euler", "Affine", "Box3", "Range", "Float"]

VALUE_OF = {"Vec2": "Vec2", "Vec3": "Vec3", "Vec4": "Vec4", "Mat4": "Mat4", "Color": "Color",
            "TimeUnit": "TimeUnit", "TimeRange": "TimeRange", "Quaternion": "Quaternion", "Euler": "Euler",
            "Affine": "Affine", "Box3": "Box3", "Range": "Range"}

# Creators with several argument lists.
OVERLOADS = {
    "Color.create": "`Color.create()`, `Color.create(r, g, b, a)` (0 to 1), `Color.create(text)` "
                    "(#RGB, #ARGB, #RRGGBB, #AARRGGBB), `Color.create(Color)` → Color",
    "Vec2.create": "`Vec2.create()`, `Vec2.create(Vec2)`, `Vec2.create(x, y)` → Vec2",
    "Vec3.create": "`Vec3.create()`, `Vec3.create(number)`, `Vec3.create(Vec3)`, `Vec3.create(x, y, z)` → Vec3",
    "Vec4.create": "`Vec4.create()`, `Vec4.create(Vec4)`, `Vec4.create(Vec3, w)`, `Vec4.create(x, y, z, w)` → Vec4",
    "Mat4.create": "`Mat4.create()` (identity), `Mat4.create(boolean)` (identity or zero), `Mat4.create(Mat4)`, "
                   "`Mat4.create({16 numbers} [, boolean])`, `Mat4.create(Vec4, Vec4, Vec4, Vec4 [, boolean])`, "
                   "`Mat4.create(16 numbers [, boolean])` → Mat4",
    "TimeUnit.create": "`TimeUnit.create(frames, frameRate)` (integer frames; no arguments: zero) → TimeUnit",
}

ARG_PATTERNS = [
    (r"isFrame\(L, (\d+)\)|ScriptScene::frameAt\(L, (\d+)\)", "frame"),
    (r"(?:check|get|valueAt)<(\w+)>\(L, (\d+)", None),
    (r"sceneAt<\w+>\(L, (\d+), (\w+)Script::className", "class"),
    (r"objectAt\(L, (\d+), (\w+)Script::className", "class"),
    (r"listLayerAt\(L, (\d+)\)", "RenderLayer"),
    (r"contextAt\(L, (\d+)\)", "RenderContext"),
    (r"sourceAt\(L, (\d+)\)", "AVSourceScript"),
    (r"stringArrayAt\(L, (\d+)\)", "{string, ...}"),
    (r"(?:isString|stringAt|luaL_checkstring|luaL_checklstring|textAt|lua_tostring)\(L, (\d+)", "string"),
    (r"(?:isBoolean|lua_toboolean)\(L, (\d+)\)", "boolean"),
    (r"(?:isNumber|checkFloat|toFloat|luaL_checknumber|luaL_checkinteger|lua_tonumberx|lua_tointegerx|"
     r"valueIn|integerAt|rateAt|offsetAt)\(L, (\d+)", "number"),
]
RESULTS = [
    (r"pushBoxArray", "{...}"),
    (r"newVec2|pushVec2", "Vec2"), (r"newVec3|pushVec3", "Vec3"), (r"newVec4|pushVec4", "Vec4"),
    (r"newMat4|pushMat4", "Mat4"), (r"pushColor|newColor", "Color"), (r"newTimeUnit|pushTime", "TimeUnit"),
    (r"newTimeRange", "TimeRange"), (r"pushQuat|newQuaternion", "Quaternion"), (r"pushEuler|newEuler", "Euler"),
    (r"pushAffine|newAffine", "Affine"), (r"pushBox\b|newBox3", "Box3"), (r"pushRange|newRange", "Range"),
    (r"createRenderLayer|createRenderAVLayer|createRenderCameraLayer", "layer"),
    (r"createRenderComp", "RenderComp"), (r"createAVSource", "AVSourceScript"),
    (r"createFilterManager", "FilterManager"), (r"createNewConfig|createConfig", "Config"),
    (r"pushText|lua_pushstring|pushCopy", "string"),
    (r"pushBoolean|lua_pushboolean", "boolean"), (r"lua_pushinteger", "integer"),
    (r"pushNumber|lua_pushnumber", "number"),
]


def bodies(text):
    """Function name -> body text (templates included)."""
    out = {}
    for m in re.finditer(r"^(?:template <[^\n]*>\n)?(?:static )?(?:int|bool|[\w:*<> ]+?) (\w+(?:::\w+)?)\(lua_State\* L[^)]*\) \{\n(.*?)^\}",
                         text, re.S | re.M):
        name = m.group(1).split("::")[-1]
        out.setdefault(name, "")
        out[name] += m.group(2)
    for m in re.finditer(r"^(?:static )?(?:int|bool|[\w:*<> ]+?) (\w+)\(lua_State\* L[^)]*\) \{(.*)\}$", text, re.M):
        out.setdefault(m.group(1), "")
        out[m.group(1)] += m.group(2)
    return out


def helpers_used(body, all_bodies, depth=0):
    text = body
    if depth > 2:
        return text
    for name in re.findall(r"\b(\w+)\(L\b", body):
        if name in all_bodies and all_bodies[name] != body:
            text += helpers_used(all_bodies[name], all_bodies, depth + 1)
    return text


def arguments(body, first, own):
    args = {}
    for m in re.finditer(r"\boperand\(L, (\d+)\)", body):
        if int(m.group(1)) >= first:
            args.setdefault(int(m.group(1)), own)
    for pattern, kind in ARG_PATTERNS:
        for m in re.finditer(pattern, body):
            groups = [g for g in m.groups() if g]
            if kind is None:
                t, index = groups[0], int(groups[1])
                kind_here = t
            elif kind == "class":
                index, kind_here = int(groups[0]), groups[1]
            else:
                index, kind_here = int(groups[0]), kind
            if index >= first and index not in args:
                args[index] = kind_here
    return args


def result(body):
    for pattern, kind in RESULTS:
        if re.search(pattern, body):
            return kind
    return None


def entries(path):
    text = open(path).read()
    all_bodies = bodies(text)
    found = {}
    for m in re.finditer(r"const luaL_Reg (\w+)::(\w+)\[\] = \{(.*?)\{nullptr, nullptr\}\};", text, re.S):
        binding, table, items = m.groups()
        static = table != "methods"
        for name, fn in re.findall(r'\{"(\w+)", ([^}]+)\}', items):
            if name.startswith("__"):
                continue
            base = re.sub(r"<.*", "", fn.strip())
            body = helpers_used(all_bodies.get(base, ""), all_bodies)
            first = 1 if static else 2
            args = arguments(body, first, global_of(binding))
            count = max(args) if args else first - 1
            arglist = [args.get(i, "value") for i in range(first, count + 1)]
            found.setdefault(binding, []).append((name, static, arglist, result(body)))
    return found


def global_of(binding):
    return "AVSourceScript" if binding == "AVSourceScript" else binding[:-len("Script")]


def main():
    doc = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "lua.md")
    classes = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "Render", "scripting", "*Script.cpp"))):
        for binding, items in entries(path).items():
            classes[global_of(binding)] = items
    lines = [BEGIN, ""]
    for name in ORDER + sorted(set(classes) - set(ORDER)):
        if name not in classes:
            continue
        lines.append("### " + name)
        lines.append("")
        if name in SUPER:
            lines.append("Also every function of `%s`." % SUPER[name])
            lines.append("")
        for fn, static, args, res in sorted(classes[name], key=lambda e: (not e[1], e[0].lower())):
            call = ("%s.%s" % (name, fn)) if static else (":" + fn)
            line = "- `%s(%s)`" % (call, ", ".join(args))
            if res:
                line += " → %s" % res
            if call in OVERLOADS:
                line = "- " + OVERLOADS[call]
            lines.append(line)
        lines.append("")
    lines.append(END)
    text = open(doc).read()
    begin, end = text.index(BEGIN), text.index(END) + len(END)
    open(doc, "w").write(text[:begin] + "\n".join(lines) + text[end:])


if __name__ == "__main__":
    main()
