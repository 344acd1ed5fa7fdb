#!/usr/bin/env python3
"""Writes, for every ICoreWebView2* interface of the SDK's WebView2.h, a class `Stub_<name>` that
overrides every method of the interface and of its bases (IUnknown aside) with one that records
"unimplemented <declaring interface>::<method>". The stand-in's objects derive from these and
override what they really implement, so each vtable keeps the SDK's own slot order."""
import re
import sys
from pathlib import Path

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def parse(header):
    interfaces = {}
    for name, base, body in INTERFACE.findall(header):
        methods = []
        for result, method, parameters in METHOD.findall(COMMENT.sub(" ", body)):
            parameters = " ".join(parameters.split())
            methods.append((result, method, parameters))
        interfaces[name] = (base, methods)
    return interfaces


def all_methods(interfaces, name):
    """(declaring interface, return type, method, parameters) of `name` and its bases, base first."""
    if name not in interfaces:
        return []
    base, methods = interfaces[name]
    return all_methods(interfaces, base) + [(name, *method) for method in methods]


def main():
    header_path, output_path = Path(sys.argv[1]), Path(sys.argv[2])
    interfaces = parse(header_path.read_text(encoding="utf-8", errors="replace"))
    lines = [
        "// Generated from WebView2.h by generate_stubs.py: do not edit.",
        "#pragma once",
        '#include "WebView2.h"',
        "namespace standin {",
        "HRESULT unimplemented(const char* method);",
        "}",
        "#pragma GCC diagnostic push",
        '#pragma GCC diagnostic ignored "-Wunused-parameter"',
        '#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"',
    ]
    for name in sorted(interfaces):
        if not name.startswith("ICoreWebView2") or name.endswith("Handler"):
            continue
        lines.append(f"class Stub_{name} : public {name} {{\n public:")
        for owner, result, method, parameters in all_methods(interfaces, name):
            call = f'standin::unimplemented("{owner}::{method}")'
            body = f"return {call};" if result == "HRESULT" else f"(void){call}; return {{}};"
            lines.append(f"  {result} STDMETHODCALLTYPE {method}({parameters}) override {{ {body} }}")
        lines.append("};")
    lines.append("#pragma GCC diagnostic pop")
    output_path.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
