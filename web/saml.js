// SAML responses of an identity provider (HTTP-POST binding): the signed
// assertion and its SignedInfo in exclusive canonical form (without comments),
// the assertion with its enveloped signature removed, as the signature covers
// them. The system verifies the signature and reads the assertion itself.
(function () {
  var DS = 'http://www.w3.org/2000/09/xmldsig#';
  var SAML = 'urn:oasis:names:tc:SAML:2.0:assertion';
  var SAMLP = 'urn:oasis:names:tc:SAML:2.0:protocol';

  function fail(why) { throw new Error('SAML: ' + why); }

  function decodeEntities(s) {
    if (s.indexOf('&') < 0) return s;
    return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|amp|quot|apos);/g, function (m, e) {
      if (e === 'lt') return '<';
      if (e === 'gt') return '>';
      if (e === 'amp') return '&';
      if (e === 'quot') return '"';
      if (e === 'apos') return "'";
      var n = e.charAt(1) === 'x' ? parseInt(e.substring(2), 16) : parseInt(e.substring(1), 10);
      if (n > 0xffff) {
        n -= 0x10000;
        return String.fromCharCode(0xd800 + (n >> 10), 0xdc00 + (n & 0x3ff));
      }
      return String.fromCharCode(n);
    });
  }

  // A tree of elements { prefix, local, attrs: [{name, prefix, local, value}],
  // ns: {prefix: uri} declared here, children: [element | {text}], parent }.
  // Names end at a blank, "/", ">" or "="; the blanks are the four of XML.
  // The patterns below all match the empty text, so each matches right where
  // it is set to start: the engine walks the names and blanks, not the script.
  var NAME = /[^ \n\t\r\/>=]*/g;
  var ATTRIBUTE = /[ \n\t\r]*([^ \n\t\r\/>=]*)[ \n\t\r]*(=?)[ \n\t\r]*/g;
  var BLANKS = /[ \n\t\r]*/g;
  function parse(xml) {
    if (xml.indexOf('\r') >= 0) xml = xml.replace(/\r\n?/g, '\n');
    var pos = 0, n = xml.length, root = null, stack = [], m;
    function top() { return stack.length ? stack[stack.length - 1] : null; }
    function addText(t) {
      var p = top();
      if (!p) { if (/\S/.test(t)) fail('text outside the document element'); return; }
      var last = p.children[p.children.length - 1];
      if (last && last.text !== undefined) last.text += t;
      else p.children.push({ text: t });
    }
    while (pos < n) {
      var lt = xml.indexOf('<', pos);
      if (lt < 0) { addText(decodeEntities(xml.substring(pos))); break; }
      if (lt > pos) addText(decodeEntities(xml.substring(pos, lt)));
      var c1 = xml.charCodeAt(lt + 1);
      if (c1 === 33 && xml.substr(lt, 4) === '<!--') {
        var ce = xml.indexOf('-->', lt + 4);
        if (ce < 0) fail('unterminated comment');
        pos = ce + 3;
      } else if (c1 === 33 && xml.substr(lt, 9) === '<![CDATA[') {
        var de = xml.indexOf(']]>', lt + 9);
        if (de < 0) fail('unterminated CDATA');
        addText(xml.substring(lt + 9, de));
        pos = de + 3;
      } else if (c1 === 63) {
        var pe = xml.indexOf('?>', lt + 2);
        if (pe < 0) fail('unterminated processing instruction');
        var pi = xml.substring(lt + 2, pe);
        if (top() && !/^xml\b/i.test(pi)) top().children.push({ pi: pi });
        pos = pe + 2;
      } else if (c1 === 33) {
        // A document type could define entities that change what is signed.
        fail('declarations are not accepted');
      } else if (c1 === 47) {
        var ge = xml.indexOf('>', lt);
        if (ge < 0) fail('unterminated end tag');
        var closing = xml.substring(lt + 2, ge);
        // Only a blank can end in blanks that the trim below would take off;
        // any other last byte below 128 leaves the name as it is.
        var last = closing.charCodeAt(closing.length - 1);
        if (!(last < 128 && last !== 32 && (last < 9 || last > 13))) closing = closing.replace(/\s+$/, '');
        var open = stack.pop();
        if (!open || open.qname !== closing) fail('mismatched end tag ' + closing);
        pos = ge + 1;
      } else {
        NAME.lastIndex = lt + 1;
        var qname = NAME.exec(xml)[0];
        if (qname === '') fail('bad tag');
        var el = { qname: qname, attrs: [], ns: {}, children: [], parent: top() };
        pos = lt + 1 + qname.length;
        for (;;) {
          ATTRIBUTE.lastIndex = pos;
          m = ATTRIBUTE.exec(xml);
          var name = m[1];
          if (name === '') {
            // The blanks before it skipped: an end of the tag, or no name.
            BLANKS.lastIndex = m.index;
            pos = m.index + BLANKS.exec(xml)[0].length;
            var ch = xml.charAt(pos);
            if (ch === '>' || (ch === '/' && xml.charAt(pos + 1) === '>')) break;
            fail('bad attribute');
          }
          if (m[2] !== '=') fail('attribute without value');
          pos = ATTRIBUTE.lastIndex;
          var q = xml.charAt(pos);
          if (q !== '"' && q !== "'") fail('unquoted attribute');
          var end = xml.indexOf(q, pos + 1);
          if (end < 0) fail('unterminated attribute');
          var raw = xml.substring(pos + 1, end);
          if (raw.indexOf('<') >= 0) fail('"<" in an attribute');
          var value = decodeEntities(raw.indexOf('\t') < 0 && raw.indexOf('\n') < 0 ? raw : raw.replace(/[\t\n]/g, ' '));
          pos = end + 1;
          if (name === 'xmlns') el.ns[''] = value;
          else if (name.substring(0, 6) === 'xmlns:') el.ns[name.substring(6)] = value;
          else {
            for (var k = 0; k < el.attrs.length; k++) if (el.attrs[k].name === name) fail('repeated attribute');
            el.attrs.push({ name: name, value: value });
          }
        }
        var c = qname.indexOf(':');
        el.prefix = c < 0 ? '' : qname.substring(0, c);
        el.local = c < 0 ? qname : qname.substring(c + 1);
        if (top()) top().children.push(el);
        else if (root) fail('second document element');
        else root = el;
        if (xml.charAt(pos) === '/') { pos += 2; } else { pos++; stack.push(el); }
      }
    }
    if (stack.length || !root) fail('document not complete');
    resolve(root);
    return root;
  }

  // The same reading for a document that names no prefix "__proto__" or
  // "hasOwnProperty" (which plain objects treat apart): every element gets its
  // namespace scope as it is read (an object whose prototype is the parent's
  // scope, shared when it declares nothing), the names are resolved on the
  // way, and the first undeclared prefix in document order fails once the
  // document is complete, as resolve would have.
  function parseFast(xml) {
    if (xml.indexOf('\r') >= 0) xml = xml.replace(/\r\n?/g, '\n');
    var pos = 0, n = xml.length, root = null, stack = [], m, undeclared = null, assertions = 0;
    var scope0 = Object.create(null);
    // The innermost open element, null outside the document element.
    var cur = null;
    function addText(t) {
      var p = cur;
      if (!p) { if (/\S/.test(t)) fail('text outside the document element'); return; }
      var last = p.children[p.children.length - 1];
      if (last && last.text !== undefined) last.text += t;
      else p.children.push({ text: t });
    }
    while (pos < n) {
      var lt = xml.indexOf('<', pos);
      if (lt < 0) { addText(decodeEntities(xml.substring(pos))); break; }
      if (lt > pos) addText(decodeEntities(xml.substring(pos, lt)));
      var c1 = xml.charCodeAt(lt + 1);
      if (c1 === 33 && xml.substr(lt, 4) === '<!--') {
        var ce = xml.indexOf('-->', lt + 4);
        if (ce < 0) fail('unterminated comment');
        pos = ce + 3;
      } else if (c1 === 33 && xml.substr(lt, 9) === '<![CDATA[') {
        var de = xml.indexOf(']]>', lt + 9);
        if (de < 0) fail('unterminated CDATA');
        addText(xml.substring(lt + 9, de));
        pos = de + 3;
      } else if (c1 === 63) {
        var pe = xml.indexOf('?>', lt + 2);
        if (pe < 0) fail('unterminated processing instruction');
        var pi = xml.substring(lt + 2, pe);
        if (cur && !/^xml\b/i.test(pi)) cur.children.push({ pi: pi });
        pos = pe + 2;
      } else if (c1 === 33) {
        // A document type could define entities that change what is signed.
        fail('declarations are not accepted');
      } else if (c1 === 47) {
        var ge = xml.indexOf('>', lt);
        if (ge < 0) fail('unterminated end tag');
        var closing = xml.substring(lt + 2, ge);
        // Only a blank can end in blanks that the trim below would take off;
        // any other last byte below 128 leaves the name as it is.
        var last = closing.charCodeAt(closing.length - 1);
        if (!(last < 128 && last !== 32 && (last < 9 || last > 13))) closing = closing.replace(/\s+$/, '');
        var open = stack.pop();
        if (!open || open.qname !== closing) fail('mismatched end tag ' + closing);
        cur = stack.length ? stack[stack.length - 1] : null;
        pos = ge + 1;
      } else {
        NAME.lastIndex = lt + 1;
        var qname = NAME.exec(xml)[0];
        if (qname === '') fail('bad tag');
        var parent = cur;
        var el = { qname: qname, attrs: [], children: [], parent: parent, scope: null };
        var declared = [];
        pos = lt + 1 + qname.length;
        for (;;) {
          // The tag's end right where the last name or value ended, as the
          // walk below would find it.
          var next = xml.charCodeAt(pos);
          if (next === 62 || (next === 47 && xml.charCodeAt(pos + 1) === 62)) break;
          ATTRIBUTE.lastIndex = pos;
          m = ATTRIBUTE.exec(xml);
          var name = m[1];
          if (name === '') {
            // The blanks before it skipped: an end of the tag, or no name.
            BLANKS.lastIndex = m.index;
            pos = m.index + BLANKS.exec(xml)[0].length;
            var ch = xml.charAt(pos);
            if (ch === '>' || (ch === '/' && xml.charAt(pos + 1) === '>')) break;
            fail('bad attribute');
          }
          if (m[2] !== '=') fail('attribute without value');
          pos = ATTRIBUTE.lastIndex;
          var q = xml.charAt(pos);
          if (q !== '"' && q !== "'") fail('unquoted attribute');
          var end = xml.indexOf(q, pos + 1);
          if (end < 0) fail('unterminated attribute');
          var raw = xml.substring(pos + 1, end);
          if (raw.indexOf('<') >= 0) fail('"<" in an attribute');
          var value = decodeEntities(raw.indexOf('\t') < 0 && raw.indexOf('\n') < 0 ? raw : raw.replace(/[\t\n]/g, ' '));
          pos = end + 1;
          if (name === 'xmlns') declared.push('', value);
          else if (name.substring(0, 6) === 'xmlns:') declared.push(name.substring(6), value);
          else {
            for (var k = 0; k < el.attrs.length; k++) if (el.attrs[k].name === name) fail('repeated attribute');
            el.attrs.push({ name: name, value: value });
          }
        }
        var scope = parent ? parent.scope : scope0;
        if (declared.length) {
          scope = Object.create(scope);
          for (var dk = 0; dk < declared.length; dk += 2) scope[declared[dk]] = declared[dk + 1];
        }
        el.scope = scope;
        var c = qname.indexOf(':');
        el.prefix = c < 0 ? '' : qname.substring(0, c);
        el.local = c < 0 ? qname : qname.substring(c + 1);
        el.uri = inScope(scope, el.prefix);
        if (el.uri === undefined && undeclared === null) undeclared = el.prefix;
        for (var ai = 0; ai < el.attrs.length; ai++) {
          var at = el.attrs[ai], ac = at.name.indexOf(':');
          at.prefix = ac < 0 ? '' : at.name.substring(0, ac);
          at.local = ac < 0 ? at.name : at.name.substring(ac + 1);
          at.uri = at.prefix === '' ? '' : inScope(scope, at.prefix);
          if (at.uri === undefined && undeclared === null) undeclared = at.prefix;
        }
        if (el.uri === SAML && el.local === 'Assertion') assertions++;
        if (cur) cur.children.push(el);
        else if (root) fail('second document element');
        else root = el;
        if (xml.charAt(pos) === '/') { pos += 2; } else { pos++; stack.push(el); cur = el; }
      }
    }
    if (stack.length || !root) fail('document not complete');
    if (undeclared !== null) fail('undeclared prefix ' + undeclared);
    root.assertions = assertions;
    return root;
  }

  function inScope(scope, prefix) {
    if (prefix in scope) return scope[prefix];
    if (prefix === 'xml') return 'http://www.w3.org/XML/1998/namespace';
    return prefix === '' ? '' : undefined;
  }

  function lookup(el, prefix) {
    for (var e = el; e; e = e.parent) if (e.ns.hasOwnProperty(prefix)) return e.ns[prefix];
    if (prefix === 'xml') return 'http://www.w3.org/XML/1998/namespace';
    return prefix === '' ? '' : undefined;
  }

  function resolve(el) {
    el.uri = lookup(el, el.prefix);
    if (el.uri === undefined) fail('undeclared prefix ' + el.prefix);
    for (var i = 0; i < el.attrs.length; i++) {
      var a = el.attrs[i], c = a.name.indexOf(':');
      a.prefix = c < 0 ? '' : a.name.substring(0, c);
      a.local = c < 0 ? a.name : a.name.substring(c + 1);
      a.uri = a.prefix === '' ? '' : lookup(el, a.prefix);
      if (a.uri === undefined) fail('undeclared prefix ' + a.prefix);
    }
    for (var j = 0; j < el.children.length; j++) if (el.children[j].qname) resolve(el.children[j]);
  }

  function escText(s) {
    if (s.indexOf('&') < 0 && s.indexOf('<') < 0 && s.indexOf('>') < 0 && s.indexOf('\r') < 0) return s;
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\r/g, '&#xD;');
  }
  function escAttr(s) {
    if (s.indexOf('&') < 0 && s.indexOf('<') < 0 && s.indexOf('"') < 0 && s.indexOf('\t') < 0 &&
        s.indexOf('\n') < 0 && s.indexOf('\r') < 0) return s;
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;')
      .replace(/\t/g, '&#x9;').replace(/\n/g, '&#xA;').replace(/\r/g, '&#xD;');
  }

  // Exclusive XML canonicalisation without comments of the subtree at apex
  // (W3C xml-exc-c14n), leaving out the element skip; inclusive: prefixes
  // of an InclusiveNamespaces PrefixList, treated as in inclusive c14n.
  function canonical(apex, skip, inclusive) {
    var out = [];
    function visit(el, rendered) {
      if (el === skip) return;
      var used = {};
      used[el.prefix] = true;
      for (var i = 0; i < el.attrs.length; i++) if (el.attrs[i].prefix !== '') used[el.attrs[i].prefix] = true;
      for (var k = 0; k < inclusive.length; k++) {
        var p = inclusive[k] === '#default' ? '' : inclusive[k];
        if (lookup(el, p) !== undefined) used[p] = true;
      }
      var decls = [], mine = {};
      for (var key in rendered) if (rendered.hasOwnProperty(key)) mine[key] = rendered[key];
      for (var pref in used) {
        if (!used.hasOwnProperty(pref) || pref === 'xml') continue;
        var uri = lookup(el, pref);
        if (uri === undefined) continue;
        var before = rendered.hasOwnProperty(pref) ? rendered[pref] : '';
        if (uri === before) continue;
        decls.push(pref);
        mine[pref] = uri;
      }
      decls.sort();
      var s = '<' + el.qname;
      for (var d = 0; d < decls.length; d++)
        s += (decls[d] === '' ? ' xmlns' : ' xmlns:' + decls[d]) + '="' + escAttr(mine[decls[d]]) + '"';
      var attrs = el.attrs.slice(0);
      attrs.sort(function (x, y) {
        if (x.uri !== y.uri) return x.uri < y.uri ? -1 : 1;
        return x.local < y.local ? -1 : x.local > y.local ? 1 : 0;
      });
      for (var j = 0; j < attrs.length; j++) s += ' ' + attrs[j].name + '="' + escAttr(attrs[j].value) + '"';
      out.push(s + '>');
      for (var c = 0; c < el.children.length; c++) {
        var ch = el.children[c];
        if (ch.qname) visit(ch, mine);
        else if (ch.text !== undefined) out.push(escText(ch.text));
        else if (ch.pi !== undefined) out.push('<?' + ch.pi + '?>');
      }
      out.push('</' + el.qname + '>');
    }
    visit(apex, { '': '' });
    return out.join('');
  }

  // The same form from the scopes parseFast made: a scope is looked up in
  // place, an element that declares nothing new hands its parent's rendered
  // namespaces on unchanged, and lists of one are not sorted.
  function attrOrder(x, y) {
    if (x.uri !== y.uri) return x.uri < y.uri ? -1 : 1;
    return x.local < y.local ? -1 : x.local > y.local ? 1 : 0;
  }
  function canonicalFast(apex, skip, inclusive) {
    var out = [];
    function visit(el, rendered) {
      if (el === skip) return;
      var decls = [], mine = rendered, alone = inclusive.length === 0;
      for (var i = 0; alone && i < el.attrs.length; i++) alone = el.attrs[i].prefix === '';
      if (alone) {
        // Only the element's own prefix is used: its one declaration, if any,
        // without the set of used prefixes.
        if (el.prefix !== 'xml' && el.uri !== (rendered.hasOwnProperty(el.prefix) ? rendered[el.prefix] : '')) {
          mine = {};
          for (var kk in rendered) if (rendered.hasOwnProperty(kk)) mine[kk] = rendered[kk];
          decls.push(el.prefix);
          mine[el.prefix] = el.uri;
        }
      }
      var used = null;   // for-in over null walks nothing
      if (!alone) {
        used = {};
        used[el.prefix] = true;
        for (var ii = 0; ii < el.attrs.length; ii++) if (el.attrs[ii].prefix !== '') used[el.attrs[ii].prefix] = true;
        for (var k = 0; k < inclusive.length; k++) {
          var p = inclusive[k] === '#default' ? '' : inclusive[k];
          if (inScope(el.scope, p) !== undefined) used[p] = true;
        }
      }
      for (var pref in used) {
        if (!used.hasOwnProperty(pref) || pref === 'xml') continue;
        var uri = inScope(el.scope, pref);
        if (uri === undefined) continue;
        var before = rendered.hasOwnProperty(pref) ? rendered[pref] : '';
        if (uri === before) continue;
        if (mine === rendered) {
          mine = {};
          for (var key in rendered) if (rendered.hasOwnProperty(key)) mine[key] = rendered[key];
        }
        decls.push(pref);
        mine[pref] = uri;
      }
      if (decls.length > 1) decls.sort();
      var s = '<' + el.qname;
      for (var d = 0; d < decls.length; d++)
        s += (decls[d] === '' ? ' xmlns' : ' xmlns:' + decls[d]) + '="' + escAttr(mine[decls[d]]) + '"';
      var attrs = el.attrs;
      if (attrs.length > 1) {
        attrs = attrs.slice(0);
        attrs.sort(attrOrder);
      }
      for (var j = 0; j < attrs.length; j++) s += ' ' + attrs[j].name + '="' + escAttr(attrs[j].value) + '"';
      out.push(s + '>');
      for (var c = 0; c < el.children.length; c++) {
        var ch = el.children[c];
        if (ch.qname) visit(ch, mine);
        else if (ch.text !== undefined) out.push(escText(ch.text));
        else if (ch.pi !== undefined) out.push('<?' + ch.pi + '?>');
      }
      out.push('</' + el.qname + '>');
    }
    visit(apex, { '': '' });
    return out.join('');
  }

  function children(el, uri, local) {
    var r = [];
    for (var i = 0; i < el.children.length; i++) {
      var c = el.children[i];
      if (c.qname && c.uri === uri && c.local === local) r.push(c);
    }
    return r;
  }
  function child(el, uri, local) {
    var r = children(el, uri, local);
    if (r.length !== 1) fail('expected one ' + local + ' in ' + el.local);
    return r[0];
  }
  function attr(el, name) {
    for (var i = 0; i < el.attrs.length; i++) if (el.attrs[i].name === name) return el.attrs[i].value;
    return '';
  }
  // The text without its blanks, as replace(/\s+/g, '') gives it: when every
  // character is printable ASCII or a line feed, the line feeds are the only
  // blanks, and taking them out by split and join is much cheaper.
  function withoutBlanks(s) {
    if (!/[^\x21-\x7e\n]/.test(s)) return s.indexOf('\n') < 0 ? s : s.split('\n').join('');
    return s.replace(/\s+/g, '');
  }
  function textOf(el) {
    var s = '';
    for (var i = 0; i < el.children.length; i++) if (el.children[i].text !== undefined) s += el.children[i].text;
    return s;
  }
  function count(el, uri, local) {
    var k = el.uri === uri && el.local === local ? 1 : 0;
    for (var i = 0; i < el.children.length; i++) if (el.children[i].qname) k += count(el.children[i], uri, local);
    return k;
  }
  function prefixList(transformsParent) {
    var list = [];
    var t = children(transformsParent, 'http://www.w3.org/2001/10/xml-exc-c14n#', 'InclusiveNamespaces');
    if (t.length) list = attr(t[0], 'PrefixList').split(/\s+/).filter(function (p) { return p !== ''; });
    return list;
  }

  system.parseSamlResponse = function (xml) {
    xml = String(xml);
    // Those two names behave apart as keys of plain objects: a document that
    // holds either anywhere takes the first reading, whose objects they meet.
    var careful = xml.indexOf('__proto__') >= 0 || xml.indexOf('hasOwnProperty') >= 0;
    var response = careful ? parse(xml) : parseFast(xml);
    var canonicalForm = careful ? canonical : canonicalFast;
    if (response.uri !== SAMLP || response.local !== 'Response') fail('not a response');
    // One assertion only: a second one, signed or not, could be the one a
    // reader other than the signature check looks at.
    if ((careful ? count(response, SAML, 'Assertion') : response.assertions) !== 1) fail('not exactly one assertion');
    var assertion = child(response, SAML, 'Assertion');
    var status = attr(child(child(response, SAMLP, 'Status'), SAMLP, 'StatusCode'), 'Value');
    var signature = child(assertion, DS, 'Signature');
    var signedInfo = child(signature, DS, 'SignedInfo');
    var c14n = child(signedInfo, DS, 'CanonicalizationMethod');
    var reference = child(signedInfo, DS, 'Reference');
    var transforms = children(reference, DS, 'Transforms');
    var assertionPrefixes = [];
    if (transforms.length) {
      var list = children(transforms[0], DS, 'Transform');
      for (var i = 0; i < list.length; i++) {
        if (attr(list[i], 'Algorithm') === 'http://www.w3.org/2001/10/xml-exc-c14n#')
          assertionPrefixes = prefixList(list[i]);
      }
    }
    var subject = children(assertion, SAML, 'Subject');
    var nameId = subject.length ? children(subject[0], SAML, 'NameID') : [];
    return {
      status: status,
      canonicalizedAssertion: canonicalForm(assertion, signature, assertionPrefixes),
      canonicalizedSignedInfo: canonicalForm(signedInfo, null, prefixList(c14n)),
      digestValue: withoutBlanks(textOf(child(reference, DS, 'DigestValue'))),
      digestMethod: attr(child(reference, DS, 'DigestMethod'), 'Algorithm'),
      signatureValue: withoutBlanks(textOf(child(signature, DS, 'SignatureValue'))),
      signatureMethod: attr(child(signedInfo, DS, 'SignatureMethod'), 'Algorithm'),
      nameId: nameId.length ? textOf(nameId[0]) : '',
      subject: nameId.length ? textOf(nameId[0]) : ''
    };
  };
})();
