# Prints the LM response, the NT response and the session base key that
# python3-ntlm-auth computes, in hexadecimal, one per line. Arguments: v1 or
# v2, user, password, domain, server challenge; for v2 also the client
# challenge, the timestamp and the target info (all hexadecimal).
import os, sys, tempfile

# MD4 lives in OpenSSL's legacy provider, which Python's hashlib only sees
# when the configuration loads it: this program re-runs itself with one.
if 'NTLM_AUTH_LEGACY' not in os.environ:
    conf = tempfile.NamedTemporaryFile('w', suffix='.cnf', delete=False)
    conf.write('openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n'
               '[d]\nactivate = 1\n[l]\nactivate = 1\n')
    conf.close()
    env = dict(os.environ, OPENSSL_CONF=conf.name, NTLM_AUTH_LEGACY='1')
    import subprocess
    result = subprocess.run([sys.executable] + sys.argv, env=env)
    os.unlink(conf.name)
    sys.exit(result.returncode)

from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.messages import TargetInfo

mode, user, password, domain, server = sys.argv[1:6]
server = bytes.fromhex(server)
if mode == 'v1':
    lm = ComputeResponse._get_LMv1_response(password, server)
    nt, key = ComputeResponse._get_NTLMv1_response(password, server)
else:
    client, stamp, info = (bytes.fromhex(a) for a in sys.argv[6:9])
    target = TargetInfo()
    target.unpack(info)
    lm = b''
    nt, key = ComputeResponse._get_NTLMv2_response(user, password, domain, server, client, stamp, target)
print(lm.hex())
print(nt.hex())
print(key.hex())
