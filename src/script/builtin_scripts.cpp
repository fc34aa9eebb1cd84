// The built-in copies of the fixed scripts; an administrator's file of the same
// name (a stored copy or one in the administrator directory) takes precedence.
#include "core/str.h"
#include "script/js_engine.h"

namespace {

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

const char internals_js[] = R"js(// What the system relies on from the script side.
// system.bind(f, self): a function that calls f with this bound to self.
system.bind = function (f, self) {
  return function () { return f.apply(self, arguments); };
};
)js";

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
  system.getVendorModelTftp = function (file, user) { return undefined; };
  system.getVendorModelSip = function (vendor, model, version, mac) {
    if (!vendor) return undefined;
    return { vendor: vendor, model: model, version: version };
  };
})();
)js";

const char rps_js[] = R"js(// The phone vendors' redirection services: an installation that uses one
// replaces this file with the script that talks to it.
system.rps = function (command, mac, domain, httpPort, httpsPort, vendor) {
  console.log('RPS ' + command + ' ' + mac + ' ' + domain + ' ' + vendor);
};
)js";

const char trunks_js[] = R"js(// Shared by all trunk scripts; a trunk's own "trunk-<code>.js" defines
// header(args) and number(args).
)js";

const char manifest_json[] = "{}\n";

struct builtin {
    const char* name;
    const char* text;
};

const builtin builtins[] = {
    {"polyfills.js", polyfills_js}, {"internals.js", internals_js}, {"promise.js", promise_js},
    {"model.js", model_js},         {"rps.js", rps_js},             {"trunks.js", trunks_js},
    {"manifest.json", manifest_json},
};

}  // namespace

str js_builtin_script(const str& name) {
    for (const builtin& b : builtins)
        if (name == b.name) return str(b.text);
    return str();
}
