// Drives the showcase app the way its users drive browsers: WebKit's WebDriver service
// (WebKitWebDriver) starts `nerovo run <showcase> --automation` as its browser, and
// selenium-webdriver finds an element, clicks it, reads what the native side answered, runs
// a script and takes a screenshot. Exit 77 (skipped) when the driver or selenium-webdriver
// is missing, a failure under CI=true.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const nerovo = process.env.NEROVO_BINARY;
const showcase = process.env.NEROVO_SHOWCASE;
const driverBinary = process.env.NEROVO_WEBDRIVER || 'WebKitWebDriver';

function skip(why) {
  console.error(`webdriver: ${why}`);
  process.exit(process.env.CI === 'true' ? 1 : 77);
}

let selenium;
try {
  selenium = require('selenium-webdriver');
} catch (e) {
  skip('selenium-webdriver is not installed (scripts/test fetches it into the build folder)');
}
if (spawnSync(driverBinary, ['--version']).error) skip(`${driverBinary} not found (Debian: webkit2gtk-driver)`);
if (!nerovo || !showcase) skip('NEROVO_BINARY and NEROVO_SHOWCASE must name the command and the bundle');
const { Builder, By, until } = selenium;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on the port; rejects when the process ends.
function listening(port, child) {
  return new Promise((resolve, reject) => {
    let done = false;
    child.once('exit', (code) => {
      if (!done) reject(new Error(`${driverBinary} ended (${code})`));
    });
    const attempt = () => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        done = true;
        socket.destroy();
        resolve();
      });
      socket.once('error', () => {
        if (!done) setTimeout(attempt, 50);
      });
    };
    attempt();
  });
}

test('WebDriver drives the showcase app: find, click, native answer, script, screenshot', async (t) => {
  const port = await freePort();
  const service = spawn(driverBinary, [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'] });
  t.after(() => service.kill());
  await listening(port, service);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nerovo-webdriver-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Nerovo',
      'webkitgtk:browserOptions': {
        binary: nerovo,
        args: ['run', showcase, '--automation', '--data-dir', dataDir, '--quiet-console'],
      },
    })
    .build();
  let failure;
  try {
    // Generous limits: the host may be a sanitizer build on a busy machine. Each wait ends as
    // soon as its condition holds.
    await driver.manage().setTimeouts({ script: 120000 });
    // Every panel has its service's answer.
    await driver.wait(until.elementLocated(By.css('body[data-done="true"]')), 120000);
    assert.equal(await driver.findElement(By.id('status')).getText(), 'Every panel has answered.');

    // A click asks the Device service again; its answer lands in the page.
    const answer = await driver.findElement(By.id('device-answer'));
    assert.equal(await answer.getText(), '');
    await driver.findElement(By.id('device-again')).click();
    await driver.wait(async () => (await answer.getText()) !== '', 60000);
    const shown = await answer.getText();

    // A script of the test asks the same service through the page's runtime.
    assert.equal(await driver.executeScript('return typeof nerovo.call'), 'function');
    const info = await driver.executeAsyncScript(
      'var done = arguments[arguments.length - 1];' +
        "nerovo.call('Device', 'getDeviceInfo', []).then(done, function (e) { done({ failed: String(e) }); });",
    );
    assert.equal(info.platform, 'Linux');
    assert.equal(shown, `${info.platform} ${info.model}`);

    // A PNG of the app's view, with a width and a height.
    const png = Buffer.from(await driver.takeScreenshot(), 'base64');
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.toString('latin1', 12, 16), 'IHDR');
    assert.ok(png.readUInt32BE(16) > 0 && png.readUInt32BE(20) > 0);
  } catch (e) {
    failure = e;
  }
  // Closes the app's view, which ends the app; a failure above is the one worth reading.
  try {
    await driver.quit();
  } catch (e) {
    failure ??= e;
  }
  if (failure) throw failure;
});
