# Signs a request as botocore's S3SigV4Auth does at 2013-05-24T00:00:00Z and
# prints "SignedHeaders Signature". Arguments: method, URL, body in
# hexadecimal, then header name=value pairs (the ones a request of ours sends
# besides those the signer adds itself).
import datetime, sys, types
import botocore.auth as auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class fixed(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return cls(2013, 5, 24)


auth.datetime = types.SimpleNamespace(datetime=fixed)
method, url, body = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
headers = dict(h.split('=', 1) for h in sys.argv[4:])
request = AWSRequest(method=method, url=url, data=body, headers=headers)
auth.S3SigV4Auth(Credentials('AK', 'SK'), 's3', 'eu-1').add_auth(request)
fields = dict(f.strip().split('=', 1) for f in request.headers['Authorization'].split(' ', 1)[1].split(','))
print(fields['SignedHeaders'], fields['Signature'])
