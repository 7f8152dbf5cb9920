// Type-checks page code against the runtime's declarations with TypeScript's own checker
// (tsc --noEmit --checkJs): the plug-in modules against their declarations, and each app's
// www/ (its .js files and the inline scripts of its .html files) against the runtime's and
// the modules'. A wrong argument shape for a module or a service fails.
//
//   node check_page_types.js <tsc> <runtime folder> <www folder>...
//
// Each app is its own program: apps declare globals of the same names. Exits 77 (skipped)
// when tsc is missing, except under CI, where that fails.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const [tsc, runtime, ...apps] = process.argv.slice(2).map((argument) => path.resolve(argument));
if (!tsc || !runtime || apps.length === 0) {
  console.error('usage: check_page_types.js <tsc> <runtime folder> <www folder>...');
  process.exit(2);
}
if (!fs.existsSync(tsc)) {
  console.error(`typescript is not installed at ${tsc} (scripts/test installs it from npm)`);
  process.exit(process.env.CI === 'true' ? 1 : 77);
}

const declarations = [
  path.join(runtime, 'nerovo.d.ts'),
  path.join(runtime, 'wk-plugin.d.ts'),
  ...fs
    .readdirSync(path.join(runtime, 'plugins'))
    .filter((name) => name.endsWith('.d.ts'))
    .map((name) => path.join(runtime, 'plugins', name)),
];
const modules = declarations
  .filter((file) => path.dirname(file).endsWith('plugins'))
  .map((file) => file.replace(/\.d\.ts$/, '.js'));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'nerovo-typecheck-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// A bundle may carry its own copy of the runtime; that is the runtime's code, not the app's.
const runtimeNames = new Set(['nerovo.js', 'wk-plugin.js']);
function appScripts(www) {
  const scripts = [];
  const inline = [];
  (function walk(folder, relative) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const file = path.join(folder, entry.name);
      const name = path.join(relative, entry.name);
      if (entry.isDirectory()) {
        if (name !== 'plugins') walk(file, name);
      } else if (entry.name.endsWith('.js') && !runtimeNames.has(name)) {
        scripts.push(file);
      } else if (/\.html?$/.test(entry.name)) {
        inline.push(...inlineScripts(file, name));
      }
    }
  })(www, '');
  return { scripts, inline };
}

// The inline scripts of a page, each as a file of its own; blank lines keep the page's line
// numbers, so a report points at the page's line.
function inlineScripts(file, name) {
  const html = fs.readFileSync(file, 'utf8');
  const found = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  let match;
  while ((match = pattern.exec(html))) {
    const attributes = match[1];
    if (/\bsrc\s*=/i.test(attributes)) continue;
    const type = /\btype\s*=\s*["']?([^"'\s>]+)/i.exec(attributes);
    if (type && !/^(text|application)\/(javascript|ecmascript)$|^module$/i.test(type[1])) continue;
    const before = html.slice(0, match.index + match[0].indexOf('>') + 1);
    const line = before.split('\n').length - 1;
    const copy = path.join(work, 'inline', `${name.replace(/[\\/]/g, '_')}.${found.length + 1}.js`);
    fs.mkdirSync(path.dirname(copy), { recursive: true });
    fs.writeFileSync(copy, '\n'.repeat(line) + match[2]);
    found.push({ copy, page: file });
  }
  return found;
}

function check(label, files, inline = []) {
  const project = path.join(work, `${label.replace(/[^A-Za-z0-9]+/g, '_')}.tsconfig.json`);
  const config = {
    compilerOptions: {
      allowJs: true,
      checkJs: true,
      noEmit: true,
      target: 'es2022',
      lib: ['es2022', 'dom', 'dom.iterable'],
      types: [],
      // TypeScript's own declarations of the platform need no check here; ours do
      skipDefaultLibCheck: true,
    },
    files: [...declarations, ...files, ...inline.map((i) => i.copy)],
  };
  fs.writeFileSync(project, JSON.stringify(config, null, 2));
  // Run from / so that every file is reported by its absolute path (tsc names them relative
  // to where it runs).
  const run = spawnSync(process.execPath, [tsc, '-p', project, '--pretty', 'false'], { cwd: '/', encoding: 'utf8' });
  let output = ((run.stdout || '') + (run.stderr || '')).replace(/^(?=[^\s/][^\s(]*\(\d+,\d+\): )/gm, '/');
  for (const i of inline) output = output.split(i.copy).join(i.page + ' (inline script)');
  const ok = run.status === 0;
  console.log(`${ok ? 'ok' : 'FAILED'}: ${label} (${files.length + inline.length} scripts)`);
  if (!ok) process.stdout.write(output || `tsc exited with ${run.status} ${run.error || ''}\n`);
  return ok;
}

let failed = 0;
if (!check('the plug-in modules', modules)) failed++;
for (const www of apps) {
  const { scripts, inline } = appScripts(www);
  if (scripts.length + inline.length === 0) {
    console.log(`FAILED: ${www} holds no script to check`);
    failed++;
  } else if (!check(www, scripts, inline)) {
    failed++;
  }
}
console.log(`check_page_types: ${apps.length + 1} programs, ${failed} with errors`);
process.exit(failed ? 1 : 0);
