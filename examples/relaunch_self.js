#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// An application that updates itself and relaunches through the relauncher.
//
// Copy it into a directory of its own with the relauncher beside it, and run
// it: version 1 writes version 2 of itself beside its file, puts it in place
// by rename, starts the relauncher and exits. The relauncher starts this file
// again; the kernel runs node on it through the #! line, and the new version
// reports itself, dated, in relaunch.log there, after the relauncher's lines.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const VERSION = 1;
const LATEST = 2; // what the stand-in download below delivers

// This file, recorded at start-up: the path stays valid when an update
// replaces the file.
const SELF = fs.realpathSync(__filename);
const HERE = path.dirname(SELF);

function stamp() {
  return new Date().toISOString().replace(/\.\d+Z$/, 'Z');
}

function report() {
  let line = `${stamp()} version ${VERSION}, pid ${process.pid}, argv ` + process.argv.map((a) => `[${a}]`).join(' ');
  if (process.env.RELAUNCHED_FROM !== undefined) line += `, relaunched from pid ${process.env.RELAUNCHED_FROM}`;
  fs.writeSync(1, line + '\n');
}

// Stands in for a download: this file with its version raised.
function downloadUpdate(target) {
  const text = fs.readFileSync(SELF, 'utf8').replace(/^const VERSION = \d+;$/m, `const VERSION = ${LATEST};`);
  fs.writeFileSync(target, text);
  fs.chmodSync(target, fs.statSync(SELF).mode & 0o7777); // executable, like this file
}

function installUpdate() {
  // Written beside this file, on the same file system, so that the rename
  // replaces it at once.
  const update = SELF + '.update';
  downloadUpdate(update);
  fs.renameSync(update, SELF);
}

function startRelauncher(relauncher, exe, logPath, started) {
  const log = fs.openSync(logPath, 'a'); // after the records of earlier relaunches
  // A dated line of ours first: what follows it tells whether the
  // relauncher finished, is still waiting, or died before its start.
  fs.writeSync(log, `${stamp()} pid ${process.pid} starts the relauncher\n`);
  // The child starts with no signal blocked or ignored. Descriptors that
  // node inherited without close-on-exec would reach it too on Linux:
  // start the application without any.
  const child = childProcess.spawn(relauncher, [exe, String(process.pid), path.basename(exe)], {
    detached: true, // a session of its own: our end cannot take it along
    stdio: ['ignore', log, log],
    // Anything besides the one argument reaches the new instance through the
    // environment, which the relauncher passes on.
    env: { ...process.env, RELAUNCHED_FROM: String(process.pid) },
  });
  fs.closeSync(log);
  child.once('error', (error) => started(error));
  child.once('spawn', () => started(null));
  child.unref(); // do not wait for it
}

function main() {
  report();
  if (VERSION >= LATEST) return; // up to date: a real application runs on here
  const relauncher = path.join(HERE, 'relauncher');
  try {
    fs.accessSync(relauncher, fs.constants.X_OK);
  } catch (error) {
    console.error(`cannot run ${relauncher}: ${error.message}`);
    process.exitCode = 1;
    return;
  }
  installUpdate();
  startRelauncher(relauncher, SELF, path.join(HERE, 'relaunch.log'), (error) => {
    if (error) {
      console.error(`cannot start ${relauncher}: ${error.message}`);
      process.exitCode = 1;
      return;
    }
    fs.writeSync(1, 'installed the update, relaunching\n');
    // Save state here; the relauncher waits until this process has gone.
  });
}

main();
