# A MongoDB stand-in for tests (no MongoDB server is packaged for Debian):
# two hosts on 127.0.0.1, of which the first answers hello as the writable
# primary; OP_QUERY commands answered with OP_REPLY; the SCRAM-SHA-1 login of
# RFC 5802 with MongoDB's password digest, whose client proof is checked and
# whose final message is signed; inserts after a login go to inserts.txt.
#
# Reads mongo_config.json in the working directory: {"user", "password",
# "iterations", "mode", "collections"} (mode "badsig" signs the final message
# wrongly; "collections" maps "database.collection" to its documents, which
# find returns in batches of 2 continued by getMore). What the daemon updates
# (upsert), inserts and deletes is kept too, and found by later finds.
# Writes the primary's port to port.txt and "primary secondary" to ports.txt.
import base64, hashlib, hmac, json, os, socket, struct, threading

import bson
from bson.binary import Binary

config = json.load(open('mongo_config.json'))
user = config.get('user', '')
password = config.get('password', '')
iterations = int(config.get('iterations', 4096))
mode = config.get('mode', '')
collections = config.get('collections', {})
refuse = config.get('refuse', [])
cursors = {}
# "database.collection" -> the documents written since the start.
store = {}
next_cursor = [1]
# One salt per user, as a server stores it.
salt = os.urandom(16)
lock = threading.Lock()


def log(text):
    with lock:
        with open('mongo.log', 'a') as f:
            f.write(text + '\n')


def read(c, n):
    b = b''
    while len(b) < n:
        x = c.recv(n - len(b))
        if not x:
            raise EOFError
        b += x
    return b


def reply(c, to, doc):
    body = struct.pack('<iqii', 0, 0, 0, 1) + bson.encode(doc)
    c.sendall(struct.pack('<iiii', 16 + len(body), 0, to, 1) + body)


def attributes(text):
    return dict(a.split('=', 1) for a in text.split(',') if '=' in a)


def matches(d, q):
    return all(d.get(k) == v for k, v in q.items())


def upsert(key, u):
    documents = store.setdefault(key, [])
    q, fields = u.get('q', {}), u.get('u', {}).get('$set', {})
    for d in documents:
        if matches(d, q):
            d.update(fields)
            return
    d = dict(q)
    d.setdefault('_id', bson.ObjectId())
    d.update(fields)
    documents.append(d)


def serve(c, primary):
    state = {'authenticated': False}
    while True:
        try:
            length, rid, to, op = struct.unpack('<iiii', read(c, 16))
            body = read(c, length - 16)
        except EOFError:
            return
        if op != 2004:
            log('opcode %d' % op)
            continue
        end = body.index(b'\0', 4)
        ns = body[4:end].decode()
        skip, ret = struct.unpack('<ii', body[end + 1:end + 9])
        doc = bson.decode(body[end + 9:])
        command = next(iter(doc))
        log('%s %d %s %s' % ('primary' if primary else 'secondary', rid, ns, command))
        if command == 'hello':
            reply(c, rid, {'helloOk': True, 'isWritablePrimary': primary, 'maxWireVersion': 6, 'ok': 1.0})
        elif command == 'saslStart':
            first = bytes(doc['payload']).decode()
            bare = first[3:]
            a = attributes(bare)
            state['nonce'] = a['r'] + base64.b64encode(os.urandom(12)).decode()
            state['salt'] = salt
            state['bare'] = bare
            state['user'] = a['n'].replace('=2C', ',').replace('=3D', '=')
            state['first'] = 'r=%s,s=%s,i=%d' % (state['nonce'], base64.b64encode(state['salt']).decode(), iterations)
            reply(c, rid, {'conversationId': 1, 'done': False, 'payload': Binary(state['first'].encode(), 0),
                           'ok': 1.0})
        elif command == 'saslContinue':
            final = bytes(doc['payload']).decode()
            a = attributes(final)
            without_proof = final[:final.rindex(',p=')]
            digest = hashlib.md5(('%s:mongo:%s' % (user, password)).encode()).hexdigest()
            salted = hashlib.pbkdf2_hmac('sha1', digest.encode(), state['salt'], iterations)
            client_key = hmac.new(salted, b'Client Key', 'sha1').digest()
            stored_key = hashlib.sha1(client_key).digest()
            auth = ','.join([state['bare'], state['first'], without_proof])
            signature = hmac.new(stored_key, auth.encode(), 'sha1').digest()
            proof = base64.b64decode(a.get('p', ''))
            recovered = bytes(x ^ y for x, y in zip(proof, signature))
            ok = (state['user'] == user and a.get('r') == state['nonce'] and len(recovered) == 20
                  and hashlib.sha1(recovered).digest() == stored_key)
            log('proof %s' % ('ok' if ok else 'wrong'))
            if not ok:
                reply(c, rid, {'ok': 0.0, 'errmsg': 'Authentication failed.', 'code': 18})
                continue
            server_key = hmac.new(salted, b'Server Key', 'sha1').digest()
            v = hmac.new(server_key, auth.encode(), 'sha1').digest()
            if mode == 'badsig':
                v = bytes(20)
            state['authenticated'] = True
            reply(c, rid, {'conversationId': 1, 'done': True,
                           'payload': Binary(('v=' + base64.b64encode(v).decode()).encode(), 0), 'ok': 1.0})
        elif command == 'insert':
            if not state['authenticated']:
                reply(c, rid, {'ok': 0.0, 'errmsg': 'command insert requires authentication', 'code': 13})
                continue
            with lock:
                with open('inserts.txt', 'a') as f:
                    for d in doc['documents']:
                        f.write('%d %s %s %s\n' % (op, ns, doc['insert'], json.dumps(d, sort_keys=True, default=str)))
                        store.setdefault('%s.%s' % (ns[:-len('.$cmd')], doc['insert']), []).append(d)
            reply(c, rid, {'n': len(doc['documents']), 'ok': 1.0})
        elif command in ('find', 'getMore') and not state['authenticated'] and user:
            reply(c, rid, {'ok': 0.0, 'errmsg': 'command %s requires authentication' % command, 'code': 13})
        elif command == 'update':
            # One line per update in updates.txt: database, collection and the
            # update as JSON (object ids as their hex text).
            database = ns[:-len('.$cmd')]
            with lock:
                with open('updates.txt', 'a') as f:
                    for u in doc['updates']:
                        f.write('%s %s %s\n' % (database, doc['update'], json.dumps(u, default=str)))
                        if doc['update'] not in refuse and u.get('upsert'):
                            upsert('%s.%s' % (database, doc['update']), u)
            if doc['update'] in refuse:
                reply(c, rid, {'n': 0, 'writeErrors': [{'index': 0, 'code': 66, 'errmsg': 'refused by test'}],
                               'ok': 1.0})
            else:
                reply(c, rid, {'n': 1, 'nModified': 0, 'ok': 1.0})
        elif command == 'delete':
            # One line per deletion in deletes.txt, like updates.txt.
            database = ns[:-len('.$cmd')]
            with lock:
                with open('deletes.txt', 'a') as f:
                    for d in doc['deletes']:
                        f.write('%s %s %s\n' % (database, doc['delete'], json.dumps(d, default=str)))
                        key = '%s.%s' % (database, doc['delete'])
                        kept, gone = [], 0
                        for x in store.get(key, []):
                            if matches(x, d['q']) and (d.get('limit', 0) == 0 or gone < d['limit']):
                                gone += 1
                            else:
                                kept.append(x)
                        store[key] = kept
            reply(c, rid, {'n': len(doc['deletes']), 'ok': 1.0})
        elif command == 'find':
            database = ns[:-len('.$cmd')]
            key = '%s.%s' % (database, doc['find'])
            with lock:
                documents = [d for d in collections.get(key, []) + store.get(key, []) if matches(d, doc.get('filter', {}))]
            projection = doc.get('projection')
            if projection:
                documents = [{k: v for k, v in d.items() if k in projection or k == '_id'} for d in documents]
            with lock:
                cursor = next_cursor[0]
                next_cursor[0] += 1
                cursors[cursor] = documents[2:]
            more = len(documents) > 2
            reply(c, rid, {'cursor': {'firstBatch': documents[:2], 'id': bson.int64.Int64(cursor if more else 0),
                                      'ns': database + '.' + doc['find']}, 'ok': 1.0})
        elif command == 'getMore':
            with lock:
                rest = cursors.pop(int(doc['getMore']), [])
                if len(rest) > 2:
                    cursors[int(doc['getMore'])] = rest[2:]
            more = len(rest) > 2
            reply(c, rid, {'cursor': {'nextBatch': rest[:2], 'id': bson.int64.Int64(int(doc['getMore']) if more else 0),
                                      'ns': ns}, 'ok': 1.0})
        else:
            reply(c, rid, {'ok': 1.0})


def listen(primary):
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    s.listen(8)

    def accept():
        while True:
            c, _ = s.accept()
            threading.Thread(target=serve, args=(c, primary), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return s.getsockname()[1]


ports = [listen(True), listen(False)]
open('ports.tmp', 'w').write('%d %d' % tuple(ports))
os.rename('ports.tmp', 'ports.txt')
open('port.tmp', 'w').write(str(ports[0]))
os.rename('port.tmp', 'port.txt')
threading.Event().wait()
