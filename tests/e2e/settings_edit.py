#!/usr/bin/python3
"""Sets settings in a settings file that the daemon wrote: settings_edit.py
PBX_XML name=value ... Each element is replaced, or added when missing."""
import re
import sys


def escape(text):
    # xml.sax.saxutils's escape, without its import: the harness runs this
    # at every start of a daemon
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


path = sys.argv[1]
text = open(path, encoding="utf-8").read()
for pair in sys.argv[2:]:
    name, value = pair.split("=", 1)
    element = "<%s>%s</%s>" % (name, escape(value), name)
    text, n = re.subn(r"<%s\s*/>|<%s>[^<]*</%s>" % (name, name, name), lambda m: element, text)
    if n == 0:
        text = text.replace("</pbx-config>", "  %s\r\n</pbx-config>" % element)
open(path, "w", encoding="utf-8").write(text)
