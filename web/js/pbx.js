// The sign-in page's script: signs in through the login resource by
// challenge and response, so the password never leaves the browser. The
// digests are computed here in plain script, since the browser's own crypto
// is not offered to pages over plain HTTP away from localhost.
(function () {
  "use strict";

  function utf8(text) {
    var out = [], s = unescape(encodeURIComponent(text));
    for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
    return out;
  }
  function hex(words, bigEndian) {
    var h = "";
    for (var i = 0; i < words.length; i++)
      for (var j = 0; j < 4; j++) {
        var b = bigEndian ? (words[i] >>> (24 - 8 * j)) & 255 : (words[i] >>> (8 * j)) & 255;
        h += (b < 16 ? "0" : "") + b.toString(16);
      }
    return h;
  }
  // Pads the message into 64-byte blocks of 32-bit words, with the bit length
  // at the end in the digest's byte order.
  function blocks(bytes, bigEndian) {
    var n = ((bytes.length + 8) >> 6) + 1, w = new Array(n * 16), i;
    for (i = 0; i < w.length; i++) w[i] = 0;
    for (i = 0; i < bytes.length; i++)
      w[i >> 2] |= bytes[i] << (bigEndian ? 24 - 8 * (i & 3) : 8 * (i & 3));
    w[i >> 2] |= 0x80 << (bigEndian ? 24 - 8 * (i & 3) : 8 * (i & 3));
    var bits = bytes.length * 8;
    if (bigEndian) { w[n * 16 - 1] = bits >>> 0; w[n * 16 - 2] = Math.floor(bits / 4294967296); }
    else { w[n * 16 - 2] = bits >>> 0; w[n * 16 - 1] = Math.floor(bits / 4294967296); }
    return w;
  }
  function rotl(x, c) { return (x << c) | (x >>> (32 - c)); }

  function md5(text) {
    var S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21], K = [], i;
    for (i = 0; i < 64; i++) K[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) | 0;
    var w = blocks(utf8(text), false), a0 = 0x67452301, b0 = 0xefcdab89 | 0, c0 = 0x98badcfe | 0, d0 = 0x10325476;
    for (var o = 0; o < w.length; o += 16) {
      var A = a0, B = b0, C = c0, D = d0;
      for (i = 0; i < 64; i++) {
        var F, g;
        if (i < 16) { F = (B & C) | (~B & D); g = i; }
        else if (i < 32) { F = (D & B) | (~D & C); g = (5 * i + 1) & 15; }
        else if (i < 48) { F = B ^ C ^ D; g = (3 * i + 5) & 15; }
        else { F = C ^ (B | ~D); g = (7 * i) & 15; }
        var t = D; D = C; C = B;
        B = (B + rotl((A + F + K[i] + w[o + g]) | 0, S[(i >> 4) * 4 + (i & 3)])) | 0;
        A = t;
      }
      a0 = (a0 + A) | 0; b0 = (b0 + B) | 0; c0 = (c0 + C) | 0; d0 = (d0 + D) | 0;
    }
    return hex([a0, b0, c0, d0], false);
  }

  function sha256(text) {
    var K = [], H = [], p = 2, n = 0, i;
    function frac(x) { return ((x - Math.floor(x)) * 4294967296) | 0; }
    while (n < 64) {
      var prime = true;
      for (i = 2; i * i <= p; i++) if (p % i === 0) { prime = false; break; }
      if (prime) { if (n < 8) H[n] = frac(Math.pow(p, 1 / 2)); K[n] = frac(Math.pow(p, 1 / 3)); n++; }
      p++;
    }
    function rotr(x, c) { return (x >>> c) | (x << (32 - c)); }
    var w = blocks(utf8(text), true), W = new Array(64);
    for (var o = 0; o < w.length; o += 16) {
      for (i = 0; i < 64; i++) {
        if (i < 16) W[i] = w[o + i] | 0;
        else {
          var s0 = rotr(W[i - 15], 7) ^ rotr(W[i - 15], 18) ^ (W[i - 15] >>> 3);
          var s1 = rotr(W[i - 2], 17) ^ rotr(W[i - 2], 19) ^ (W[i - 2] >>> 10);
          W[i] = (W[i - 16] + s0 + W[i - 7] + s1) | 0;
        }
      }
      var a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
      for (i = 0; i < 64; i++) {
        var t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + W[i]) | 0;
        var t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        h = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      H[0] = (H[0] + a) | 0; H[1] = (H[1] + b) | 0; H[2] = (H[2] + c) | 0; H[3] = (H[3] + d) | 0;
      H[4] = (H[4] + e) | 0; H[5] = (H[5] + f) | 0; H[6] = (H[6] + g) | 0; H[7] = (H[7] + h) | 0;
    }
    return hex(H, true);
  }

  window.pbxDigest = { md5: md5, sha256: sha256 };

  var form = document.getElementById("signin");
  if (!form) return;
  var user = document.getElementById("username");
  var message = document.getElementById("signin-message");
  var codeRow = document.getElementById("code-row");
  var code = document.getElementById("code");
  function say(text) { if (message) message.textContent = text; }
  try {
    var last = window.localStorage.getItem("pbx-user");
    if (last && user && !user.value) user.value = last;
  } catch (e) {
    // Storage may be switched off; the page works without it.
  }
  function post(body, done) {
    var x = new XMLHttpRequest();
    x.open("POST", "/rest/system/login");
    x.setRequestHeader("Content-Type", "application/json");
    x.onload = function () { done(x.status, x.responseText); };
    x.onerror = function () { done(0, ""); };
    x.send(JSON.stringify(body));
  }
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var name = user ? user.value.trim() : "";
    var password = document.getElementById("password");
    if (!name || !password || !password.value) {
      say("Please enter your user name and password.");
      return;
    }
    try {
      window.localStorage.setItem("pbx-user", name);
    } catch (e) {
      // Nothing to keep then.
    }
    post({ method: "get-password", username: name }, function (status, text) {
      if (status !== 200) { say("Sign-in failed."); return; }
      var ch = JSON.parse(text);
      if (ch.totp && codeRow && codeRow.hidden) {
        codeRow.hidden = false;
        say("Please enter the code of your authenticator app.");
        if (code) code.focus();
        return;
      }
      var secret = ch.algorithm === "2x" ? md5(password.value) : password.value;
      var body = { method: "login-password", id: ch.id, username: name,
                   hash: sha256(name + ":" + secret + ":" + ch.challenge) };
      if (ch.totp && code) body.factor = code.value.trim();
      post(body, function (status2) {
        if (status2 === 200) {
          say("Signed in.");
          if (message) message.className = "message ok";
          document.body.setAttribute("data-signed-in", "true");
          var next = document.getElementById("signin-next");
          if (next) next.hidden = false;
        } else {
          if (message) message.className = "message";
          say("Sign-in failed.");
        }
      });
    });
  });
})();
