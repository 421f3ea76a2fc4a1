// Tokenises tests/editors/sample.txt with contrib/textmate's grammar through vscode-textmate and
// vscode-oniguruma, the tokenizer and regular expression engine of VS Code, and checks the scope
// of every part of a table of lines. The lines are tokenised three times: with VS Code's HTML
// grammar for the embedded HTML, without any, as in an editor that lacks it, and with the
// property-list grammar made for Sublime Text; the Skarvel scopes must be the same each time,
// but for the value references, which Sublime Text's grammar, without capture patterns, lacks.
// Usage: node textmate_test.js SOURCE_DIR CONVERTED_SCRIPT
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const [root, convertedScript] = process.argv.slice(2);
const grammarPath = path.join(root, 'contrib/textmate/skarvel.tmLanguage.json');
const sublimeGrammarPath = path.join(root, 'contrib/textmate/Skarvel.tmLanguage');
const htmlGrammarPath = require.resolve('tm-grammars/grammars/html.json');

const read = (file) => fs.readFileSync(file, 'latin1');
const linesOf = (text) => text.split(/\r\n|\r|\n/);

const letter = (kind) => `keyword.control.${kind}.skarvel`;
const pages = 'constant.numeric.page.skarvel';
const flags = 'storage.modifier.flag.skarvel';
const sep = 'punctuation.separator.parameter.skarvel';
const pageFile = 'string.unquoted.file-name.page.skarvel';
const includeFile = 'string.unquoted.file-name.include.skarvel';
const url = 'markup.underline.link.skarvel';
const mail = 'markup.underline.link.mail.skarvel';
const linkText = 'string.unquoted.link-text.skarvel';
const text = 'string.unquoted.text.skarvel';
const noForm = 'invalid.illegal.no-form.skarvel';
const comment = 'comment.line.semicolon.skarvel';
const commentStart = 'punctuation.definition.comment.skarvel';
const html = 'meta.embedded.line.html';
const tag = /^meta\.tag\./;
const attribute = /^string\.quoted\.double\.html$/;
const valueLetter = letter('value');
const valueName = 'entity.name.variable.value.skarvel';
const assign = 'keyword.operator.assignment.skarvel';
const valueText = 'string.unquoted.value.skarvel';
const badValue = 'invalid.illegal.value-name.skarvel';
const withValues = letter('source-values');
// Scopes that only capture patterns give, so Sublime Text's grammar has none of them. A
// character outside the parts that expect one must carry none: a $ that names no value.
const reference = 'variable.other.value.skarvel';
const dollar = 'constant.character.escape.dollar.skarvel';
const valueScopes = [reference, dollar];

// Each line of sample.txt, then its parts in order: the text, the scope that every character of
// it must carry, optionally a pattern that one of its scopes must match when the HTML grammar
// is loaded, and optionally one of valueScopes.
const cases = [
  ['; Every kind of page-script line, for the editor tests. Lines end in CR LF.',
   [[';', commentStart],
    [' Every kind of page-script line, for the editor tests. Lines end in CR LF.', comment]]],
  ['d1 index.htm', [['d', letter('define')], ['1', pages], [' ', sep], ['index.htm', pageFile]]],
  ['D2 b.htm', [['D', letter('define')], ['2', pages], [' ', sep], ['b.htm', pageFile]]],
  ['d12 a.htm', [['d', letter('define')], ['1', pages], ['2', sep], [' a.htm', pageFile]]],
  ['S <html><head>', [['S', letter('source')], [' ', sep], ['<html><head>', html, tag]]],
  ['S13 <p>Two pages</p>', [['S', letter('source')], ['13', pages], [' ', sep],
                            ['<p>', html, tag], ['Two pages', html], ['</p>', html, tag]]],
  ['s1 <p>', [['s', letter('source')], ['1', pages], [' ', sep], ['<p>', html, tag]]],
  ['S<p>', [['S', letter('source')], ['<', sep], ['p>', html]]],
  ['S2 <a href="x.htm">unclosed', [['S', letter('source')], ['2', pages], [' ', sep],
                                   ['<a href="x.htm">', html, tag], ['unclosed', html]]],
  ['S1 <!-- a comment that goes on',
   [['S', letter('source')], ['1', pages], [' ', sep],
    ['<!-- a comment that goes on', html, /^comment\.block\.html$/]]],
  ['T2 after the comment <i>really</i>', [['T', letter('text')], ['2', pages], [' ', sep],
                                          ['after the comment ', text], ['<i>', text, tag]]],
  ['h1b www.example.org/', [['h', letter('address')], ['1', pages], ['b', flags], [' ', sep],
                            ['www.example.org/', url]]],
  ['h2 www.example.org/', [['h', letter('address')], ['2', pages], [' ', sep],
                           ['www.example.org/', url]]],
  ['hbar/x', [['h', letter('address')], ['b', flags], ['a', sep], ['r/x', url]]],
  ['H1B x', [['H', letter('address')], ['1', pages], ['B', sep], [' x', url]]],
  ['f1 archive/pub', [['f', letter('address')], ['1', pages], [' ', sep], ['archive/pub', url]]],
  ['m1 someone@example.org', [['m', letter('mail')], ['1', pages], [' ', sep],
                              ['someone@example.org', mail]]],
  ['mb name', [['m', letter('mail')], ['b', sep], [' name', mail]]],
  ['L1bi text', [['L', letter('link-text')], ['1', pages], ['bi', flags], [' ', sep],
                 ['text', linkText]]],
  ['l2i Write to us', [['l', letter('link-text')], ['2', pages], ['i', flags], [' ', sep],
                       ['Write to us', linkText]]],
  ['L1 Home', [['L', letter('link-text')], ['1', pages], [' ', sep], ['Home', linkText]]],
  ['t2b New:', [['t', letter('text')], ['2', pages], ['b', flags], [' ', sep], ['New:', text]]],
  ['tbb x', [['t', letter('text')], ['b', flags], ['b', sep], [' x', text]]],
  ['T2  the pond is finished.', [['T', letter('text')], ['2', pages], [' ', sep],
                                 [' the pond is finished.', text]]],
  ['T <b>bold</b> words', [['T', letter('text')], [' ', sep], ['<b>', text, tag],
                           ['bold</b> words', text]]],
  ['tB x', [['t', letter('text')], ['B x', noForm]]],
  ['tx y', [['t', letter('text')], ['x y', noForm]]],
  ['i menu.inc', [['i', letter('include')], [' ', sep], ['menu.inc', includeFile]]],
  ['I2 head.inc', [['I', letter('include')], ['2', pages], [' ', sep], ['head.inc', includeFile]]],
  ['v title=Home', [['v', valueLetter], [' ', sep], ['title', valueName], ['=', assign],
                    ['Home', valueText]]],
  ['V2 path=${root}a/$page.htm',
   [['V', valueLetter], ['2', pages], [' ', sep], ['path', valueName], ['=', assign],
    ['${root}', valueText, null, reference], ['a/', valueText],
    ['$page', valueText, null, reference], ['.htm', valueText]]],
  ['v1 cost=$$5 $ x ${a-b}$',
   [['v', valueLetter], ['1', pages], [' ', sep], ['cost', valueName], ['=', assign],
    ['$$', valueText, null, dollar], ['5 $ x ', valueText], ['${a-b}', valueText, null, reference],
    ['$', valueText]]],
  ['v page=x', [['v', valueLetter], [' ', sep], ['page=x', badValue]]],
  ['v noequals', [['v', valueLetter], [' ', sep], ['noequals', badValue]]],
  ['Vx=1', [['V', valueLetter], ['x', sep], ['=1', badValue]]],
  ['E <title>${title-Untitled}</title>',
   [['E', withValues], [' ', sep], ['<title>', html, tag],
    ['${title-Untitled}', html, null, reference], ['</title>', html, tag]]],
  ['e2 <a href="${root}index.htm"${current_home-}>$$5 $ $a_1.</a>',
   [['e', withValues], ['2', pages], [' ', sep], ['<a href="', html, tag],
    ['${root}', html, attribute, reference], ['index.htm"', html, attribute],
    ['${current_home-}', html, tag, reference], ['>', html, tag], ['$$', html, null, dollar],
    ['5 $ ', html], ['$a_1', html, null, reference], ['.', html], ['</a>', html, tag]]],
  ['E1 ${a ${} ${1} $-', [['E', withValues], ['1', pages], [' ', sep],
                          ['${a ${} ${1} $-', html]]],
  ['E<b>$x', [['E', withValues], ['<', sep], ['b>', html], ['$x', html, null, reference]]],
  ['S <a href="$x">$y', [['S', letter('source')], [' ', sep], ['<a href="$x">', html, tag],
                         ['$y', html]]],
  ['x1 foo', [['x1 foo', 'comment.line.skarvel']]],
  [';3 note', [[';', commentStart], ['3 note', comment]]],
];

// In the real scripts every line starts afresh, whatever HTML the line before left open: its
// first byte is a command letter or starts a comment.
const realScripts = [
  'examples/site/site.txt', 'examples/site/menu.inc', 'examples/garden/garden.txt',
  'examples/garden/head.inc', 'docs/manual/manual.txt', 'docs/manual/head.inc',
  'docs/manual/foot.inc',
];

const failures = [];
let checks = 0;

async function loadOnigLib() {
  await oniguruma.loadWASM(fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')));
  return {
    createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
    createOnigString: (string) => new oniguruma.OnigString(string),
  };
}

// The registry asks for the grammars by scope name, as VS Code's does: first the script's, then
// those it includes.
function loadSkarvelGrammar(onigLib, withHtml, skarvelGrammarPath = grammarPath) {
  const files = { 'source.skarvel': skarvelGrammarPath };
  if (withHtml) {
    files['text.html.basic'] = htmlGrammarPath;
  }
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve(onigLib),
    loadGrammar: async (scopeName) => {
      const file = files[scopeName];
      return file ? vsctm.parseRawGrammar(fs.readFileSync(file, 'utf8'), file) : null;
    },
  });
  return registry.loadGrammar('source.skarvel');
}

// An editor splits the text into lines at CR LF, CR or LF and tokenises them in order, each from
// the state that the one before left.
function tokenise(grammar, lines, onLine) {
  let state = vsctm.INITIAL;
  lines.forEach((line, index) => {
    const result = grammar.tokenizeLine(line, state);
    state = result.ruleStack;
    onLine(line, index, result.tokens);
  });
}

function checkCases(grammar, run, withHtml, withCapturePatterns) {
  const tokensOf = new Map();
  tokenise(grammar, linesOf(read(path.join(root, 'tests/editors/sample.txt'))),
           (line, index, tokens) => tokensOf.set(line, tokens));
  for (const [line, parts] of cases) {
    const tokens = tokensOf.get(line);
    if (!tokens) {
      failures.push(`sample.txt has no line ${JSON.stringify(line)}`);
      continue;
    }
    if (!line.startsWith(parts.map((part) => part[0]).join(''))) {
      failures.push(`the parts of ${JSON.stringify(line)} do not spell its start`);
      continue;
    }
    let start = 0;
    for (const [part, scope, htmlScope, valueScope] of parts) {
      const values = withCapturePatterns && valueScope ? [valueScope] : [];
      for (let i = start; i < start + part.length; ++i) {
        const token = tokens.find((t) => t.startIndex <= i && i < t.endIndex);
        const scopes = token ? token.scopes : [];
        ++checks;
        let missing = null;
        if (!scopes.includes(scope)) {
          missing = scope;
        } else if (withHtml && htmlScope && !scopes.some((s) => htmlScope.test(s))) {
          missing = htmlScope;
        } else if (!isDeepStrictEqual(scopes.filter((s) => valueScopes.includes(s)), values)) {
          missing = values.length === 0 ? 'no value scope' : values[0];
        }
        if (missing) {
          failures.push(`${run}: ${JSON.stringify(line)}, index ${i} (${JSON.stringify(line[i])}` +
                        ` in ${JSON.stringify(part)}): scopes ${scopes.join(' ')};` +
                        ` expected ${missing}`);
          break;
        }
      }
      start += part.length;
    }
  }
}

function checkRealScripts(grammar) {
  for (const script of realScripts) {
    tokenise(grammar, linesOf(read(path.join(root, script))), (line, index, tokens) => {
      if (line === '') {
        return;
      }
      ++checks;
      const scopes = tokens[0].scopes;
      const expected = /^[dDsShHfFmMlLtTiIeEvV]/.test(line) ? /^keyword\.control\.[a-z-]+\.skarvel$/
                                                       : /^comment\.line\./;
      if (!scopes.some((scope) => expected.test(scope))) {
        failures.push(`${script}:${index + 1}: ${JSON.stringify(line)}` +
                      ` starts with ${scopes.join(' ')}`);
      }
    });
  }
}

// Sublime Text refuses a grammar whose captures hold patterns; its grammar must be the JSON one
// without them and without the injections, which act only within them, and nothing else.
function withoutCapturePatterns(rule) {
  if (Array.isArray(rule)) {
    return rule.map(withoutCapturePatterns);
  }
  if (rule === null || typeof rule !== 'object') {
    return rule;
  }
  const result = {};
  for (const [key, value] of Object.entries(rule)) {
    if (['captures', 'beginCaptures', 'endCaptures', 'whileCaptures'].includes(key)) {
      result[key] = Object.fromEntries(Object.entries(value).map(
          ([group, { patterns, ...capture }]) => [group, capture]));
    } else {
      result[key] = withoutCapturePatterns(value);
    }
  }
  return result;
}

function checkSublimeGrammar() {
  ++checks;
  const expected = withoutCapturePatterns(JSON.parse(fs.readFileSync(grammarPath, 'utf8')));
  delete expected.injections;
  const actual = vsctm.parseRawGrammar(fs.readFileSync(sublimeGrammarPath, 'utf8'),
                                       sublimeGrammarPath);
  if (!isDeepStrictEqual(actual, expected)) {
    failures.push('Skarvel.tmLanguage is not skarvel.tmLanguage.json without its capture' +
                  ' patterns: run python3 contrib/textmate/sublime_grammar.py');
    return false;
  }
  return true;
}

// The converter's first line is what VS Code and Sublime Text recognise a script by, where its
// extension does not decide.
function checkFirstLine(onigLib) {
  const firstLine = linesOf(read(convertedScript))[0];
  const grammar = JSON.parse(fs.readFileSync(grammarPath, 'utf8'));
  const manifestPath = path.join(root, 'contrib/textmate/package.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const patterns = [['firstLineMatch of the grammar', grammar.firstLineMatch],
                    ['firstLine of package.json', manifest.contributes.languages[0].firstLine]];
  for (const [where, pattern] of patterns) {
    ++checks;
    const scanner = onigLib.createOnigScanner([pattern]);
    if (!scanner.findNextMatchSync(onigLib.createOnigString(firstLine), 0)) {
      failures.push(`${where} (${pattern}) does not match the converter's` +
                    ` ${JSON.stringify(firstLine)}`);
    }
  }
}

async function main() {
  const onigLib = await loadOnigLib();
  const withHtml = await loadSkarvelGrammar(onigLib, true);
  checkCases(withHtml, 'with HTML', true, true);
  checkRealScripts(withHtml);
  checkCases(await loadSkarvelGrammar(onigLib, false), 'without HTML', false, true);
  if (checkSublimeGrammar()) {
    checkCases(await loadSkarvelGrammar(onigLib, true, sublimeGrammarPath), 'Sublime Text', false,
               false);
  }
  checkFirstLine(onigLib);
  for (const failure of failures) {
    console.log(failure);
  }
  console.log(`textmate: ${checks} characters and lines checked, ${failures.length} wrong`);
  process.exitCode = failures.length === 0 ? 0 : 1;
}

main().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
