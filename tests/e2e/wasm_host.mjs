// A WebAssembly host for modules built with #[invocation_handler]: runs the
// case table against MODULE_DIR/<module>.wasm and reports each case.
//
//   node wasm_host.mjs CASES.json MODULE_DIR [LABEL]
//
// A call copies the request into a buffer from the module's `allocate`,
// calls `invoke(ptr, len)` (which takes ownership of the buffer), reads the
// response block (a little-endian u32 length, then the bytes) and releases
// it with `deallocate`. Exit status 0 when every case passed.
import fs from 'node:fs';
import path from 'node:path';

const [casesPath, moduleDir, label = 'wasm'] = process.argv.slice(2);
if (!casesPath || !moduleDir) {
  console.error('usage: node wasm_host.mjs CASES.json MODULE_DIR [LABEL]');
  process.exit(2);
}

// The bytes that a request or response spec describes (see the table's
// "about").
function bytesOf(spec) {
  if (Array.isArray(spec)) return Buffer.concat(spec.map(bytesOf));
  if (typeof spec === 'string') return Buffer.from(spec, 'utf8');
  let out;
  if ('hex' in spec) {
    out = Buffer.from(spec.hex, 'hex');
  } else if ('repeat' in spec) {
    out = Buffer.from(spec.repeat.repeat(spec.times), 'utf8');
  } else if ('sequence' in spec) {
    out = Buffer.alloc(spec.sequence);
    for (let i = 0; i < spec.sequence; ++i) out[i] = i % 251;
  } else {
    throw new Error(`unknown bytes spec ${JSON.stringify(spec)}`);
  }
  return spec.reversed ? out.reverse() : out;
}

function describe(bytes) {
  if (bytes.length > 48) return `${bytes.length} bytes`;
  const text = bytes.toString('utf8');
  return Buffer.from(text, 'utf8').equals(bytes) ? JSON.stringify(text) : `hex ${bytes.toString('hex')}`;
}

// Where two byte strings first differ, for a readable failure message.
function difference(got, want) {
  let i = 0;
  while (i < got.length && i < want.length && got[i] === want[i]) ++i;
  return `got ${describe(got)}, want ${describe(want)} (first difference at byte ${i})`;
}

const compiled = new Map();
function instantiate(module) {
  if (!compiled.has(module)) {
    const file = path.join(moduleDir, `${module}.wasm`);
    compiled.set(module, new WebAssembly.Module(fs.readFileSync(file)));
  }
  const { exports } = new WebAssembly.Instance(compiled.get(module), {});
  for (const name of ['memory', 'allocate', 'deallocate', 'invoke']) {
    if (!(name in exports)) throw new Error(`${module}.wasm does not export ${name}`);
  }
  return exports;
}

// One request through the module's memory convention. Pointers are unsigned.
function call(m, request) {
  const ptr = m.allocate(request.length) >>> 0;
  if (ptr === 0) throw new Error(`allocate(${request.length}) returned null`);
  new Uint8Array(m.memory.buffer, ptr, request.length).set(request);
  const out = m.invoke(ptr, request.length) >>> 0;
  // Read the buffer again: the call may have grown the memory.
  const len = new DataView(m.memory.buffer).getUint32(out, true);
  const response = Buffer.from(new Uint8Array(m.memory.buffer, out + 4, len));
  m.deallocate(out, len + 4);
  return response;
}

// Runs one case; returns a list of problems, empty when it passed, and notes
// on what happened on the way.
function runCase(c) {
  const problems = [];
  const notes = [];
  let m = instantiate(c.module);
  c.calls.forEach((spec, i) => {
    const request = bytesOf(spec.request);
    const where = `call ${i + 1}`;
    if ('trap' in spec) {
      try {
        const got = call(m, request);
        problems.push(`${where}: expected a trap, got ${describe(got)}`);
      } catch (e) {
        if (!(e instanceof WebAssembly.RuntimeError)) throw e;
        // A panic aborts, which is the `unreachable` instruction; any other
        // trap (an access out of bounds, say) is a fault of its own.
        if (e.message === 'unreachable') {
          notes.push(`${where} trapped (${e.message})`);
        } else {
          problems.push(`${where}: trapped with "${e.message}", not by a panic`);
        }
      }
      m = instantiate(c.module);  // a trapped instance is not used again
      return;
    }
    let got;
    try {
      got = call(m, request);
    } catch (e) {
      if (!(e instanceof WebAssembly.RuntimeError)) throw e;
      problems.push(`${where}: trapped (${e.message})`);
      m = instantiate(c.module);
      return;
    }
    const want = bytesOf(spec.response);
    if (!got.equals(want)) problems.push(`${where}: ${difference(got, want)}`);
  });
  if ('init_calls' in c) {
    if (!('init_calls' in m)) {
      problems.push(`${c.module}.wasm does not export init_calls`);
    } else if (m.init_calls() !== c.init_calls) {
      problems.push(`init ran ${m.init_calls()} time(s), want ${c.init_calls}`);
    }
  }
  return { problems, notes };
}

const { cases } = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
let failed = 0;
for (const c of cases) {
  let result;
  try {
    result = runCase(c);
  } catch (e) {
    result = { problems: [String(e)], notes: [] };
  }
  const notes = result.notes.length ? ` [${result.notes.join('; ')}]` : '';
  if (result.problems.length === 0) {
    console.log(`ok ${label}: ${c.name}${notes}`);
  } else {
    ++failed;
    console.log(`FAILED ${label}: ${c.name}${notes}`);
    for (const p of result.problems) console.log(`    ${p}`);
  }
}
console.log(failed ? `${label}: ${failed} case(s) failed` : `${label}: every case passed`);
process.exit(failed ? 1 : 0);
