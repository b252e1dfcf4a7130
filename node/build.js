'use strict';
// Builds the addon, build/Release/hlqvr.node, with the system's C and C++
// compilers (CC and CXX, or cc and c++), no node-gyp and no download: the C
// core's sources compiled and linked with the flags src/core_build.txt gives
// them (as the library's own build does: C++20, no exceptions, hidden
// symbols, the hardening, the optimisation level, each source's own flags),
// and the addon over its C API, linked into one shared object that needs
// nothing but libc at run time.
//
// The sources come from the package itself (src/, include/, abis.tsv, as
// scripts/package/package_node.sh stages them) or, in the repository, from the
// folder above this one. Node-API's headers come from the node-api-headers
// package, which the package's tarball carries, or else from the headers
// installed beside the running node.
//
// Usage: node build.js [--if-needed] [--print-commands] [--target linux-ARCH --out FILE]
//   --if-needed  the install script's: nothing is built where the package's
//                prebuilt addon for this platform (prebuilds/<platform>-<arch>/)
//                loads, unless npm was asked to build from source
//                (npm install --build-from-source)
//   --target     cross-builds for another Linux processor (x64, arm64),
//                with the cross compilers cmake/abis.tsv names for its ABI
//                (clang --target, lld) against Debian's multiarch libc;
//                the addon is stripped, as the prebuilt ones are
//   --out        where the addon goes (default build/Release/hlqvr.node)
//   --print-commands  builds nothing: prints the compile commands, as JSON
//                (a list of {file, arguments}: each source's path, and the
//                compiler and its arguments), and the
//                link's
// HLQVR_JOBS: compilers run at once, default 4; HLQVR_WERROR=1: the addon's
// warnings are errors; CFLAGS, CXXFLAGS and LDFLAGS are added to the addon's,
// the core's and the link's flags.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const here = __dirname;
const staged = fs.existsSync(path.join(here, 'src', 'core_build.txt'));
const root = staged ? here : path.join(here, '..');
const jobs = Math.max(1, Number(process.env.HLQVR_JOBS) || 4);

function fail(message) {
  console.error(`hlqvr build: ${message}`);
  process.exit(1);
}

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--if-needed' || arg === '--print-commands') {
    args[arg.slice(2)] = true;
  } else if ((arg === '--target' || arg === '--out') && i + 1 < process.argv.length) {
    args[arg.slice(2)] = process.argv[++i];
  } else {
    fail(
      `unknown argument ${arg} (usage: node build.js [--if-needed] [--print-commands] [--target linux-ARCH --out FILE])`,
    );
  }
}
// The ABI rows of cmake/abis.tsv for Node.js's processor names.
const abiOf = { x64: 'x86_64', arm64: 'arm64-v8a' };
const crossArch = args.target === undefined ? undefined : args.target.replace(/^linux-/, '');
if (crossArch !== undefined && !(args.target.startsWith('linux-') && abiOf[crossArch])) {
  fail(`--target ${args.target}: not one of ${Object.keys(abiOf).map((a) => `linux-${a}`).join(', ')}`);
}
const out = path.join(here, 'build', crossArch === undefined ? 'host' : `linux-${crossArch}`);
const target = path.resolve(args.out || path.join(here, 'build', 'Release', 'hlqvr.node'));

// The project's version: the staged package.json's, or in the repository
// the one project() gives; hlqvr_api.cpp checks it against its header.
function projectVersion() {
  if (staged) {
    return require('./package.json').version;
  }
  const script = path.join(root, 'cmake', 'project-version.cmake');
  return execFileSync('cmake', ['-P', script], { encoding: 'utf8' }).trim();
}

function napiInclude() {
  try {
    return require('node-api-headers').include_dir;
  } catch {
    const beside = path.join(path.dirname(process.execPath), '..', 'include', 'node');
    if (fs.existsSync(path.join(beside, 'node_api.h'))) {
      return beside;
    }
    return fail('no Node-API headers: neither node-api-headers nor ' + beside);
  }
}

// The row of abis.tsv for the build, as an object of its columns ('-' an
// empty one): the ABI --target names, or this machine's (processor_match
// against the machine's name, and the pointer width), or undefined.
function abiRow() {
  const table = staged ? path.join(root, 'abis.tsv') : path.join(root, 'cmake', 'abis.tsv');
  const rows = fs
    .readFileSync(table, 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split(/\t+/));
  const header = rows.shift();
  const named = (row) =>
    Object.fromEntries(header.map((name, i) => [name, row[i] === '-' ? '' : row[i]]));
  if (crossArch !== undefined) {
    return named(rows.find((r) => r[header.indexOf('abi')] === abiOf[crossArch]));
  }
  const bits = String(8 * (process.arch.endsWith('64') ? 8 : 4));
  // os.machine() from Node.js 18.9; os.arch()'s names match the table's
  // patterns where the ARM kernels' flags matter (arm64, arm).
  const machine = typeof os.machine === 'function' ? os.machine() : os.arch();
  const row = rows.find(
    (r) =>
      r[header.indexOf('bits')] === bits &&
      new RegExp(r[header.indexOf('processor_match')]).test(machine),
  );
  return row && named(row);
}

const words = (text) => (text || '').split(' ').filter(Boolean);

// src/core_build.txt, the core's build manifest (its entries are described
// there): { flags: { group: [words] }, sources: [{ file, flags }],
// isa: { abi: { file: [words] } } }.
function readManifest() {
  const manifest = { flags: {}, sources: [], isa: {} };
  const file = path.join(root, 'src', 'core_build.txt');
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const [keyword, name, ...rest] = line.trim().split(/[ \t]+/);
    if (!keyword || keyword.startsWith('#')) {
      continue;
    }
    if (keyword === 'flags') {
      manifest.flags[name] = rest;
    } else if (keyword === 'source') {
      manifest.sources.push({ file: name, flags: rest });
    } else if (keyword === 'isa') {
      (manifest.isa[name] ||= {})[rest[0]] = rest.slice(1);
    } else {
      fail(`${file}: unknown entry '${line}'`);
    }
  }
  return manifest;
}

// The compilers and the flags every compile and the link take: the host's,
// or the cross ones of the ABI's row.
function toolchain(row) {
  const strip = crossArch === undefined ? [] : ['-s'];
  if (crossArch === undefined || !row.cc) {
    return { cc: process.env.CC || 'cc', cxx: process.env.CXX || 'c++', flags: [], link: strip };
  }
  const flags = [...(row.target ? [`--target=${row.target}`] : []), ...words(row.flags)];
  return {
    cc: row.cc,
    cxx: row.cxx,
    flags,
    link: [...(row.linker ? [`-fuse-ld=${row.linker}`] : []), ...strip],
  };
}

// --if-needed: whether the prebuilt addon for this platform loads here.
function prebuiltLoads() {
  const prebuilt = path.join(here, 'prebuilds', `${process.platform}-${process.arch}`, 'hlqvr.node');
  if (!fs.existsSync(prebuilt)) {
    return false;
  }
  try {
    require(prebuilt);
    return true;
  } catch (e) {
    console.log(`hlqvr build: the prebuilt addon does not load here (${e.message})`);
    return false;
  }
}

function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: 'inherit' });
    child.on('error', reject);
    child.on('exit', (code) =>
      code === 0 ? resolve() : reject(new Error(`${command} exited with ${code}`)),
    );
  });
}

// Runs the commands, jobs at a time.
async function runAll(commands) {
  let next = 0;
  const worker = async () => {
    while (next < commands.length) {
      const [command, args] = commands[next++];
      await run(command, args);
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
}

async function main() {
  if (args['if-needed'] && !/^(true|1)$/.test(process.env.npm_config_build_from_source || '')) {
    if (prebuiltLoads()) {
      console.log(`hlqvr build: the prebuilt addon for ${process.platform}-${process.arch} loads; nothing to build`);
      return;
    }
    console.log('hlqvr build: building the addon from source');
  }
  const row = abiRow();
  const { cc, cxx, flags, link } = toolchain(row);
  const manifest = readManifest();
  // A cross build is against glibc (the ABI's Debian multiarch libc).
  const glibc =
    crossArch !== undefined || Boolean(process.report.getReport().header.glibcVersionRuntime);
  const isa = (row && manifest.isa[row.abi]) || {};
  // Each source's own flags, with the placeholders filled in: the version
  // (hlqvr_api.cpp checks it against its header), and glibc's getrandom or
  // other C libraries' arc4random_buf.
  const fill = (word) =>
    word.replaceAll('@VERSION@', projectVersion()).replaceAll('@GETRANDOM@', glibc ? '1' : '0');
  const common = [
    ...flags,
    ...manifest.flags.all,
    ...manifest.flags.optimise,
    ...manifest.flags.release,
  ];
  const extra = (name) => (process.env[name] || '').split(' ').filter(Boolean);
  const includes = ['-I', path.join(root, 'src'), '-I', path.join(root, 'include')];
  const objects = path.join(out, 'obj');

  const commands = manifest.sources.map(({ file: source, flags: own }) => {
    const object = path.join(objects, source.replace(/[/\\]/g, '_') + '.o');
    const compile = [...manifest.flags['c++'], ...common, ...includes, ...own.map(fill)];
    compile.push(...(isa[source] || []), ...extra('CXXFLAGS'));
    return [cxx, [...compile, '-c', path.join(root, source), '-o', object], object];
  });
  const addonObject = path.join(objects, 'hlqvr_node.o');
  commands.push([
    cc,
    // The addon sees the C API's header alone, not the core's.
    ['-std=c11', ...common, '-DNAPI_VERSION=8', '-Wall', '-Wextra', '-I', path.join(root, 'include')]
      .concat(process.env.HLQVR_WERROR ? ['-Werror'] : [], extra('CFLAGS'))
      .concat(args['print-commands'] ? [] : ['-I', napiInclude()])
      .concat(['-c', path.join(here, 'addon', 'hlqvr_node.c')])
      .concat(['-o', addonObject]),
    addonObject,
  ]);
  const exportsMap = path.join(out, 'exports.map');
  const linkArgs = [
    '-shared',
    '-o',
    target,
    ...commands.map((c) => c[2]),
    ...manifest.flags.link,
    `-Wl,--version-script=${exportsMap}`,
    ...flags,
    ...link,
    ...extra('LDFLAGS'),
  ];
  if (args['print-commands']) {
    const list = commands.map(([command, a]) => ({
      file: a[a.indexOf('-c') + 1],
      arguments: [command, ...a],
    }));
    console.log(JSON.stringify({ compile: list, link: [cc, ...linkArgs] }, null, 1));
    return;
  }
  fs.mkdirSync(objects, { recursive: true });
  fs.mkdirSync(path.dirname(target), { recursive: true });
  await runAll(commands);

  // Linked by the C driver, so no C++ runtime is asked for; Node-API's
  // functions are left for node to resolve when it loads the addon, and only
  // its two entry points are exported (the C API's functions stay inside).
  fs.writeFileSync(
    exportsMap,
    '{\n  global: napi_register_module_v1; node_api_module_get_api_version_v1;\n  local: *;\n};\n',
  );
  await run(cc, linkArgs);
  console.log(`hlqvr build: ${path.relative(process.cwd(), target) || target}`);
}

main().catch((e) => fail(e.message));
