// Submits the fax request form the way a visitor does, in Debian's Chromium
// (headless, driven by playwright-core), and checks that the browser lands on
// the page the gateway redirects to.
//
//   node browser.mjs FORM_URL SENT_URL FAXNUMBER TEXT [SCREENSHOT.png]
//
// Ticks every DOCUMENT check box, types TEXT (line breaks as Enter key
// presses) into the form's text area, submits, and exits 0 when the browser
// ends on SENT_URL; otherwise prints why and exits 1. Bounded: gives up after
// 60 s whatever happens.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [formUrl, sentUrl, faxNumber, text, screenshot] = process.argv.slice(2);
if (!formUrl || !sentUrl || faxNumber === undefined || text === undefined) {
  console.error('usage: node browser.mjs FORM_URL SENT_URL FAXNUMBER TEXT [SCREENSHOT.png]');
  process.exit(2);
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// The machine has no network but loopback: keep Chromium from reaching out.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-quic',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
];
const STEP_TIMEOUT_MS = 20000;

const profileDir = mkdtempSync(join(tmpdir(), 'fax-browser-'));
let context;

const watchdog = setTimeout(() => {
  console.error('browser: gave up after 60 s');
  finish(1);
}, 60000);

async function finish(code) {
  clearTimeout(watchdog);
  try { if (context) await context.close(); } catch { /* already gone */ }
  rmSync(profileDir, { recursive: true, force: true });
  process.exit(code);
}

async function submitForm() {
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: STEP_TIMEOUT_MS,
  });
  context.setDefaultTimeout(STEP_TIMEOUT_MS);
  const page = context.pages()[0] ?? await context.newPage();

  await page.goto(formUrl);
  await page.locator('[name="FAXNUMBER"]').fill(faxNumber);

  const boxes = page.locator('input[type="checkbox"][name="DOCUMENT"]');
  const count = await boxes.count();
  if (count === 0) throw new Error('the form has no DOCUMENT check boxes');
  for (let i = 0; i < count; i++) await boxes.nth(i).check();

  const area = page.locator('textarea').first();
  await area.click();
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await page.keyboard.press('Enter');
    await page.keyboard.type(lines[i]);
  }

  const submit = page.locator('button[type="submit"], input[type="submit"], button:not([type])').first();
  await Promise.all([
    page.waitForURL(sentUrl, { timeout: STEP_TIMEOUT_MS }),
    submit.click(),
  ]);
  if (screenshot) await page.screenshot({ path: screenshot });
  console.log(`browser: ticked ${count} documents, landed on ${page.url()} ("${await page.title()}")`);
}

submitForm().then(() => finish(0), (err) => {
  console.error(`browser: ${err.message.split('\n')[0]}`);
  finish(1);
});
