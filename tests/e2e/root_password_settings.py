#!/usr/bin/env python3
# Gives a daemon's settings file DIR/pbx.xml the root password "rootpw" (its
# MD5 digest), Basic access for root (pw_api) and a tenant failure threshold of
# 100, so that a test's own failures from 127.0.0.1 never block it. The first
# two are encrypted cells: AES-128-CFB under the key of the settings' secret
# and the salt in SOURCE (openssl does the cipher).
# Usage: root_password_settings.py DIR SOURCE
import base64, hashlib, os, re, subprocess, sys
d, source = sys.argv[1], sys.argv[2]
salt = re.search(r'cell_key_default_salt\[\] = "([^"]*)"', open(source).read()).group(1).encode()
path = os.path.join(d, "pbx.xml")
text = open(path, encoding="utf-8").read()
secret = base64.b64decode(re.search(r"<random>([^<]*)</random>", text).group(1))
m = min(len(secret), len(salt))
key = (bytes(a ^ b for a, b in zip(secret[:m], salt[:m])) + bytes(max(len(secret), len(salt)) - m))[:16].ljust(16, b"\0")
def enc(plain):
    iv = os.urandom(16)
    out = subprocess.run(["openssl", "enc", "-aes-128-cfb", "-K", key.hex(), "-iv", iv.hex(), "-nosalt"],
                         input=plain.encode(), capture_output=True, check=True).stdout
    return base64.b64encode(iv + out).decode()
values = {"pw_pass": (enc(hashlib.md5(b"rootpw").hexdigest()), ' encrypted="true"'),
          "pw_api": (enc("true"), ' encrypted="true"'), "blacklist_attempts_domain": ("100", "")}
for name, (value, attr) in values.items():
    text, n = re.subn(r"<%s(\s[^>]*)?/>|<%s(\s[^>]*)?>[^<]*</%s>" % (name, name, name),
                      "<%s%s>%s</%s>" % (name, attr, value, name), text)
    if n != 1:
        sys.exit("no element " + name)
open(path, "w", encoding="utf-8").write(text)
