// The built-in copies of the fixed scripts; an administrator's file of the same
// name (a stored copy or one in the administrator directory) takes precedence.
#include "core/str.h"
#include "script/js_engine.h"

namespace {

// Each method is added only if the engine has none of that name. Padding repeats fill until it is
// long enough and cuts the surplus: '7'.padStart(4, 'ab') needs 3 characters, builds 'abab', keeps
// 'aba' and gives 'aba7', where padEnd gives '7aba'. The early return for an empty fill matters,
// as the loop would otherwise never end. find is also needed by acme.js, which picks its challenge
// with it. As in the other scripts here, the raw string ends at the first closing parenthesis
// followed by js and a quote, so the script must not contain that sequence.
const char polyfills_js[] = R"js(// Small additions the engine lacks.
if (typeof String.prototype.padStart !== 'function') {
  String.prototype.padStart = function (n, fill) {
    var s = String(this); fill = fill === undefined ? ' ' : String(fill);
    if (s.length >= n || fill.length === 0) return s;
    var pad = ''; while (pad.length < n - s.length) pad += fill;
    return pad.slice(0, n - s.length) + s;
  };
}
if (typeof String.prototype.padEnd !== 'function') {
  String.prototype.padEnd = function (n, fill) {
    var s = String(this); fill = fill === undefined ? ' ' : String(fill);
    if (s.length >= n || fill.length === 0) return s;
    var pad = ''; while (pad.length < n - s.length) pad += fill;
    return s + pad.slice(0, n - s.length);
  };
}
if (typeof Array.prototype.find !== 'function') {
  Array.prototype.find = function (f, self) {
    for (var i = 0; i < this.length; i++) if (f.call(self, this[i], i, this)) return this[i];
    return undefined;
  };
}
if (typeof Array.prototype.includes !== 'function') {
  Array.prototype.includes = function (v) { return this.indexOf(v) >= 0; };
}
)js";

// bind passes on the arguments of each later call and returns what f returns; arguments given to
// bind beyond self are ignored. The two definitions differ when the script is loaded again: bind
// is simply replaced, while emit is set only if no function is there, so a listener installed
// earlier keeps receiving events. The default emit must stay callable and do nothing, because the
// system calls it whether or not a script listens.
const char internals_js[] = R"js(// What the system relies on from the script side.
// system.bind(f, self): a function that calls f with this bound to self.
system.bind = function (f, self) {
  return function () { return f.apply(self, arguments); };
};
// system.emit(name, event): where the system announces its events (a call's
// CDR, dialog states, settings); a script that listens puts its own in place.
// Without one every finished call would log a script error.
if (typeof system.emit !== 'function') system.emit = function (name, event) {};
)js";

// State 0 is pending, 1 fulfilled, 2 rejected, and 3 waiting for a promise passed to resolve;
// outside 0 further resolve or reject calls are ignored. Handlers added before the end are kept
// and run by settle. One timer serves the whole queue, and drain swaps the queue first, so
// reactions added meanwhile wait for the next timeout. A missing handler hands value or reason to
// the next promise. P.all stores results by index, not by order of arrival, and an empty list
// resolves at once. The last assignment needs this to be the global object, so the wrapper must
// not become strict code.
const char promise_js[] = R"js(// A Promise for engines without one; reactions run from a zero timeout.
if (typeof Promise === 'undefined') {
  (function () {
    var queue = [], armed = false;
    function drain() { armed = false; var q = queue; queue = []; for (var i = 0; i < q.length; i++) q[i](); }
    function later(f) { queue.push(f); if (!armed) { armed = true; system.setTimeout(drain, 0); } }
    function P(executor) {
      var self = this; self._state = 0; self._value = undefined; self._handlers = [];
      function settle(state, value) {
        if (self._state !== 0) return;
        if (state === 1 && value && (typeof value === 'object' || typeof value === 'function') &&
            typeof value.then === 'function') {
          var once = false;
          try {
            value.then(function (v) { if (!once) { once = true; self._state = 0; settle(1, v); } },
                       function (e) { if (!once) { once = true; self._state = 0; settle(2, e); } });
            self._state = 3;
          } catch (e) { if (!once) settle(2, e); }
          return;
        }
        self._state = state; self._value = value;
        var h = self._handlers; self._handlers = [];
        for (var i = 0; i < h.length; i++) run(h[i]);
      }
      function run(h) {
        later(function () {
          var f = self._state === 1 ? h.ok : h.fail;
          if (typeof f !== 'function') { (self._state === 1 ? h.resolve : h.reject)(self._value); return; }
          try { h.resolve(f(self._value)); } catch (e) { h.reject(e); }
        });
      }
      self._run = run;
      try { executor(function (v) { settle(1, v); }, function (e) { settle(2, e); }); }
      catch (e) { settle(2, e); }
    }
    P.prototype.then = function (ok, fail) {
      var self = this;
      return new P(function (resolve, reject) {
        var h = { ok: ok, fail: fail, resolve: resolve, reject: reject };
        if (self._state === 1 || self._state === 2) self._run(h); else self._handlers.push(h);
      });
    };
    P.prototype['catch'] = function (fail) { return this.then(undefined, fail); };
    P.resolve = function (v) { return new P(function (resolve) { resolve(v); }); };
    P.reject = function (e) { return new P(function (resolve, reject) { reject(e); }); };
    P.all = function (list) {
      return new P(function (resolve, reject) {
        var out = [], left = list.length;
        if (left === 0) { resolve(out); return; }
        list.forEach(function (p, i) {
          P.resolve(p).then(function (v) { out[i] = v; if (--left === 0) resolve(out); }, reject);
        });
      });
    };
    this.Promise = P;
  })();
}
)js";

// The patterns are tried in order and the first match wins, so a broader one must go after a
// narrower one. Model and version are captures 1 and 2; an entry marked three joins captures 1 and
// 2 into the model and takes the version from 3. A missing text is treated as empty and gives
// undefined. The TFTP function accepts only a bare name of twelve hex digits plus .cfg. It lowers
// the first six digits before the search, as the prefix list is in lower case, and returns the MAC
// in upper case, without a model. The SIP function takes its values as already split.
const char model_js[] = R"js(// Device model detection: vendor, model and version from what a device sends.
(function () {
  var vendors = [
    { re: /Yealink\s+SIP[- ]?([A-Za-z0-9]+)\s+([0-9.]+)/i, vendor: 'Yealink' },
    { re: /snom\s*([A-Za-z0-9]+)[-\/ ]SIP\s+([0-9.]+)/i, vendor: 'Snom' },
    { re: /Polycom.*?(VVX|SoundPoint IP|SPIP|SSIP)[_ -]?([0-9]+)[^\/]*\/([0-9.]+)/i, vendor: 'Polycom', three: true },
    { re: /Grandstream\s+([A-Za-z0-9]+)\s+([0-9.]+)/i, vendor: 'Grandstream' },
    { re: /Cisco\/SPA([0-9A-Za-z]+)-([0-9.a-z()]+)/i, vendor: 'Cisco' },
    { re: /Fanvil\s+([A-Za-z0-9]+)\s+([0-9.]+)/i, vendor: 'Fanvil' }
  ];
  function fromText(text) {
    for (var i = 0; i < vendors.length; i++) {
      var m = vendors[i].re.exec(text || '');
      if (!m) continue;
      if (vendors[i].three) return { vendor: vendors[i].vendor, model: m[1] + m[2], version: m[3] };
      return { vendor: vendors[i].vendor, model: m[1], version: m[2] };
    }
    return undefined;
  }
  system.getVendorModelDhcp = function (mac, vendorClass, hostName, ip) { return fromText(vendorClass); };
  system.getVendorModelHttp = function (mac, userAgent) { return fromText(userAgent); };
  // A phone that boots over TFTP names only its file: a Yealink asks for
  // "<mac>.cfg", its MAC starting with one of the maker's prefixes. The file
  // itself is the one its plug-and-play definition gives.
  var yealinkPrefixes = ['001565', '249ad8', '44dbd2', '805e0c', '805ec0', 'c4fc22'];
  system.getVendorModelTftp = function (file, user) {
    var m = /^([0-9a-f]{12})\.cfg$/i.exec(file || '');
    if (!m || yealinkPrefixes.indexOf(m[1].substring(0, 6).toLowerCase()) < 0) return undefined;
    return { vendor: 'Yealink', mac: m[1].toUpperCase() };
  };
  system.getVendorModelSip = function (vendor, model, version, mac) {
    if (!vendor) return undefined;
    return { vendor: vendor, model: model, version: version };
  };
})();
)js";

// This default contacts no service: it writes one console line with command, MAC, domain and
// vendor and returns nothing. The two ports are accepted but not logged. A replacement has to
// define system.rps with the same order of arguments.
const char rps_js[] = R"js(// The phone vendors' redirection services: an installation that uses one
// replaces this file with the script that talks to it.
system.rps = function (command, mac, domain, httpPort, httpsPort, vendor) {
  console.log('RPS ' + command + ' ' + mac + ' ' + domain + ' ' + vendor);
};
)js";

// Holds comments only, so running it defines nothing. It is still a non-empty text, which sets it
// apart from an unknown name in js_builtin_script.
const char trunks_js[] = R"js(// Shared by all trunk scripts; a trunk's own "trunk-<code>.js" defines
// header(args) and number(args).
)js";

// Steps: account, order, authorizations one by one, finalize, download, import. Every way out of
// obtain after busy is set must go through end, or that name could never be ordered again. A nonce
// serves one request: post clears it before sending, keeps the one from the reply, and repeats a
// badNonce at most 3 times. The jwk members must stay in the order crv, kty, x, y, because the
// thumbprint hashes exactly that JSON. Polling 240 times at 250 ms waits about 60 seconds plus the
// requests. Renewal is due below 30 * 86400 = 2592000 seconds of validity.
const char acme_js[] = R"js(// The ACME client (RFC 8555): an account key of its own (P-256, JWS ES256),
// an order per name, its http-01 challenges answered through the web port, a
// request for a fresh key, and the certificate imported for the name. The
// state lives on system._acme: the system loads this file again before each
// call.
(function () {
  var st = system._acme || (system._acme = { accounts: {}, tokens: {}, busy: {} });
  var renewSeconds = 30 * 86400;
  // A public authority issues for no special-use name (RFC 6761) and none
  // without a dot; one on a loopback or private address (a company's own, a
  // test authority) may.
  var reserved = /(^|\.)(test|example|invalid|localhost|local|internal|home\.arpa)$/;
  var privateHost = /^(127\.|10\.|192\.168\.|172\.(1[6-9]|2[0-9]|3[01])\.|\[?::1\]?$|localhost$)/;

  function log(text) { console.log('ACME: ' + text); }
  function b64url(v) {
    return Duktape.enc('base64', v).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function sha256(text) {
    var h = { id: system.cryptoSha256Construct() };
    system.cryptoSha256Update.call(h, text);
    var d = system.cryptoSha256Digest.call(h, 'base64url');
    system.cryptoSha256Destruct(h.id);
    return d;
  }
  function hostOf(url) { var m = /^https?:\/\/([^\/:]+|\[[^\]]*\])/.exec(url); return m ? m[1] : ''; }
  function issuable(name, url) {
    if (!name || name.indexOf('.') < 0 || /^[0-9.]+$/.test(name)) return false;
    return !reserved.test(name) || privateHost.test(hostOf(url));
  }

  function account(url) {
    var a = st.accounts[url];
    if (!a) {
      var key = system.getEcKeyPair();
      var jwk = system.parseKey(key);
      a = st.accounts[url] = {
        url: url, key: key, jwk: { crv: jwk.crv, kty: jwk.kty, x: jwk.x, y: jwk.y },
        kid: '', dir: null, nonce: '', waiting: []
      };
      a.thumbprint = sha256(JSON.stringify(a.jwk));
    }
    return a;
  }

  function request(method, url, body, headers, done) {
    var r = { url: url, method: method, headers: headers || {}, callback: done };
    if (body !== undefined) r.body = body;
    if (!system.http(r)) done(0, '', {});
  }

  function keepNonce(a, headers) { if (headers['replay-nonce']) a.nonce = headers['replay-nonce']; }

  // A signed POST (payload undefined: POST-as-GET); a refused nonce is tried
  // again with the fresh one the authority sent along.
  function post(a, url, payload, done, tries) {
    tries = tries || 0;
    withNonce(a, function (ok) {
      if (!ok) return done(0, null, '', {});
      var head = { alg: 'ES256', nonce: a.nonce, url: url };
      if (a.kid) head.kid = a.kid; else head.jwk = a.jwk;
      a.nonce = '';
      var protect = b64url(JSON.stringify(head));
      var body = payload === undefined ? '' : b64url(JSON.stringify(payload));
      var signer = system.createSign('ecdsa-sha256');
      signer.update(protect + '.' + body);
      var jws = JSON.stringify({ 'protected': protect, payload: body, signature: b64url(signer.sign(a.key)) });
      request('POST', url, jws, { 'Content-Type': 'application/jose+json' }, function (code, text, headers) {
        keepNonce(a, headers);
        var json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        if (code === 400 && json && json.type === 'urn:ietf:params:acme:error:badNonce' && tries < 3)
          return post(a, url, payload, done, tries + 1);
        done(code, json, text, headers);
      });
    });
  }

  function withNonce(a, done) {
    if (a.nonce) return done(true);
    withDirectory(a, function (ok) {
      if (!ok) return done(false);
      request('GET', a.dir.newNonce, undefined, {}, function (code, text, headers) {
        keepNonce(a, headers);
        done(!!a.nonce);
      });
    });
  }

  function withDirectory(a, done) {
    if (a.dir) return done(true);
    request('GET', a.url, undefined, {}, function (code, text) {
      var d = null;
      try { d = JSON.parse(text); } catch (e) { d = null; }
      if (code !== 200 || !d || !d.newNonce || !d.newAccount || !d.newOrder) {
        log('no directory at ' + a.url + ' (' + code + ')');
        return done(false);
      }
      a.dir = d;
      done(true);
    });
  }

  function register(a, done) {
    if (a.kid) return done(true);
    withDirectory(a, function (ok) {
      if (!ok) return done(false);
      post(a, a.dir.newAccount, { termsOfServiceAgreed: true }, function (code, json, text, headers) {
        if ((code === 200 || code === 201) && headers.location) {
          a.kid = headers.location;
          log('account ' + a.kid);
          return done(true);
        }
        log('account refused (' + code + '): ' + text);
        done(false);
      });
    });
  }

  // Asks the resource until its status is no longer one of the waiting ones.
  function poll(a, url, waiting, left, done) {
    post(a, url, undefined, function (code, json) {
      if (code !== 200 || !json) return done(null);
      if (waiting.indexOf(json.status) < 0 || left <= 0) return done(json);
      system.setTimeout(function () { poll(a, url, waiting, left - 1, done); }, 250);
    });
  }

  function authorize(a, urls, done) {
    if (!urls.length) return done(true);
    var url = urls[0];
    post(a, url, undefined, function (code, authz) {
      if (code !== 200 || !authz) return done(false);
      if (authz.status === 'valid') return authorize(a, urls.slice(1), done);
      var ch = (authz.challenges || []).find(function (c) { return c.type === 'http-01'; });
      if (!ch) { log('no http-01 challenge for ' + authz.identifier.value); return done(false); }
      st.tokens[ch.token] = ch.token + '.' + a.thumbprint;
      post(a, ch.url, {}, function (code2) {
        if (code2 !== 200) { delete st.tokens[ch.token]; return done(false); }
        poll(a, url, ['pending', 'processing'], 240, function (result) {
          delete st.tokens[ch.token];
          if (!result || result.status !== 'valid') {
            log('authorization of ' + authz.identifier.value + ' ' + (result ? result.status : 'failed'));
            return done(false);
          }
          authorize(a, urls.slice(1), done);
        });
      });
    });
  }

  function obtain(name) {
    var url = system.setting('acme_url');
    if (!url) return;
    // Nothing is asked for such a name: the line says so, and why.
    if (!issuable(name, url)) {
      log('asked no authority for ' + name + ': ' +
          (reserved.test(name) ? 'a special-use name, which a public authority does not issue for'
                               : 'no DNS name an authority issues for'));
      return;
    }
    if (st.busy[name]) return;
    st.busy[name] = true;
    var a = account(url);
    function end(text) { delete st.busy[name]; log(text); }
    register(a, function (ok) {
      if (!ok) return end('no account for ' + name);
      post(a, a.dir.newOrder, { identifiers: [{ type: 'dns', value: name }] }, function (code, order, text, headers) {
        if (code !== 201 || !order) return end('order for ' + name + ' refused (' + code + '): ' + text);
        var orderUrl = headers.location;
        authorize(a, order.authorizations || [], function (ok2) {
          if (!ok2) return end('authorization for ' + name + ' failed');
          var key = system.getEcKeyPair();
          var csr = b64url(system.generateCsr(key, [name], {}));
          post(a, order.finalize, { csr: csr }, function (code3, done3, text3) {
            if (code3 !== 200 || !done3) return end('finalize for ' + name + ' refused (' + code3 + '): ' + text3);
            poll(a, orderUrl, ['pending', 'ready', 'processing'], 240, function (final) {
              if (!final || final.status !== 'valid' || !final.certificate)
                return end('order for ' + name + ' ' + (final ? final.status : 'failed'));
              post(a, final.certificate, undefined, function (code4, json4, chain) {
                if (code4 !== 200 || chain.indexOf('-----BEGIN CERTIFICATE-----') < 0)
                  return end('no certificate for ' + name + ' (' + code4 + ')');
                if (!system.importCertificate('domain', name, chain, key))
                  return end('certificate for ' + name + ' not imported');
                end('certificate for ' + name + ' imported, issued by ' + system.chainIssuer(chain));
              });
            });
          });
        });
      });
    });
  }

  // Missing, or ending within the renewal time.
  function due(name) {
    if (!system.hasCertificate('domain', name)) return true;
    return system.certificateValidity('domain', name) - Date.now() / 1000 < renewSeconds;
  }

  system.acme = function (a) {
    if (a.operation === 'challenge') {
      var token = String(a.token).replace(/^.*\//, '');
      return st.tokens.hasOwnProperty(token) ? st.tokens[token] : undefined;
    }
    (a.names || []).forEach(function (name) {
      if (!name) return;
      if (a.operation === 'delete') {
        if (system.hasCertificate('domain', name)) system.deleteCertificate('domain', name);
        return;
      }
      if (a.operation === 'renew' || due(name)) obtain(name);
    });
  };
})();
)js";

// An empty JSON object rather than an empty text: a parser accepts it, and js_builtin_script can
// tell it from a name it does not know.
const char manifest_json[] = "{}\n";

// Both pointers refer to constants that live as long as the program, so an entry owns nothing and
// nothing is freed. The length of text is not kept: it ends at the first zero byte, so a script
// must not contain one.
struct builtin {
    const char* name;
    const char* text;
};

// A script can be found only through this table, so a new constant above needs an entry here. The
// name must be spelled exactly as it is asked for. The order has no effect as long as the names
// differ, because the search stops at the first match.
const builtin builtins[] = {
    {"polyfills.js", polyfills_js}, {"internals.js", internals_js}, {"promise.js", promise_js},
    {"model.js", model_js},         {"rps.js", rps_js},             {"trunks.js", trunks_js},
    {"acme.js", acme_js},
    {"manifest.json", manifest_json},
};

}  // namespace

// Looks only at the table above; whether an administrator's file goes first is not decided here,
// so a caller has to settle that itself. The result is a str of its own, built at each call. For
// example, "trunks.js" gives its comment text, while a trunk's own script such as "trunk-abc.js"
// has no entry and gives an empty str.
str js_builtin_script(const str& name) {
    // A plain walk over the entries is enough for so short a table. Names are compared whole, so a
    // path in front of the file name finds nothing.
    for (const builtin& b : builtins)
        if (name == b.name) return str(b.text);
    // Empty means that no built-in script has this name. This stays unambiguous only while no
    // entry has an empty text.
    return str();
}
