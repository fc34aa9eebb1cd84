#!/usr/bin/python3
"""Outside reading of a settings file with Python's XML parser.

  settings_xml_check.py FILE   prints the root tag, then one line per child
                               element: tag, TAB, the "encrypted" attribute,
                               TAB, the text as hex (so any byte survives)
"""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
print(root.tag)
for child in root:
    text = child.text or ""
    print("%s\t%s\t%s" % (child.tag, child.get("encrypted", ""), text.encode("utf-8").hex()))
