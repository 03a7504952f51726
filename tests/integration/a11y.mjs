// Checks the sample pages as a visitor who uses the keyboard alone or a
// screen reader would meet them, in Debian's Chromium (headless, driven by
// playwright-core):
//
//   node a11y.mjs FORM_URL SENT_URL FAXNUMBER TEXT SCREENSHOT.png [PAGE_URL...]
//
// 1. axe-core finds no violation (its default rules: WCAG 2.x A and AA and
//    its best practices) on the form and on every PAGE_URL.
// 2. The form works with the keyboard alone: from the top of the page, Tab
//    reaches every field and the button in page order, each showing where
//    the focus is; typing the number, Space on every DOCUMENT check box,
//    TEXT typed into the text area (line breaks as Enter) and Enter on the
//    button send it, and the browser lands on SENT_URL.
// SCREENSHOT.png gets the whole form as it first shows. Prints what is
// wrong and exits 1 on any failure; bounded: gives up after 90 s.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [formUrl, sentUrl, faxNumber, text, screenshot, ...otherPages] = process.argv.slice(2);
if (!formUrl || !sentUrl || faxNumber === undefined || text === undefined || !screenshot) {
  console.error('usage: node a11y.mjs FORM_URL SENT_URL FAXNUMBER TEXT SCREENSHOT.png [PAGE_URL...]');
  process.exit(2);
}

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// The machine has no network but loopback: keep Chromium from reaching out.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-quic',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
];
const STEP_TIMEOUT_MS = 20000;

const profileDir = mkdtempSync(join(tmpdir(), 'fax-a11y-'));
let context;
const problems = [];

const watchdog = setTimeout(() => {
  console.error('a11y: gave up after 90 s');
  finish(1);
}, 90000);

async function finish(code) {
  clearTimeout(watchdog);
  try { if (context) await context.close(); } catch { /* already gone */ }
  rmSync(profileDir, { recursive: true, force: true });
  process.exit(code);
}

// axe-core's violations on the page now shown, one line each.
async function axeViolations(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const results = await window.axe.run(document, { resultTypes: ['violations'] });
    return results.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
  return violations.map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.targets.join(', ')}`);
}

async function checkPage(page, url) {
  await page.goto(url);
  const found = await axeViolations(page);
  for (const line of found) problems.push(`${url}: ${line}`);
  console.log(`a11y: ${url}: ${found.length} axe violations`);
}

// What has the focus: its tag, type, id and whether a focus ring shows.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const style = el ? getComputedStyle(el) : null;
    return el && el !== document.body ? {
      tag: el.tagName.toLowerCase(), type: el.getAttribute('type') || '', id: el.id, name: el.getAttribute('name') || '',
      ringShown: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    } : null;
  });
}

async function useFormByKeyboard(page) {
  await page.goto(formUrl);
  await page.screenshot({ path: screenshot, fullPage: true });
  // Every control a visitor can reach, in page order.
  const controls = await page.evaluate(() => [...document.querySelectorAll('input, textarea, select, button, a[href]')]
    .map((el) => ({ tag: el.tagName.toLowerCase(), id: el.id })));
  let boxes = 0;
  for (const want of controls) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    const label = now ? `${now.tag}#${now.id}` : 'nothing';
    if (!now || now.tag !== want.tag || now.id !== want.id) {
      throw new Error(`Tab went to ${label}, want ${want.tag}#${want.id}`);
    }
    if (!now.ringShown) problems.push(`${formUrl}: ${label} shows no focus ring`);
    if (now.name === 'FAXNUMBER') {
      await page.keyboard.type(faxNumber);
    } else if (now.type === 'checkbox') {
      await page.keyboard.press('Space');
      if (!await page.evaluate(() => document.activeElement.checked)) problems.push(`Space did not tick ${label}`);
      boxes++;
    } else if (now.tag === 'textarea') {
      const lines = text.split('\n');
      for (let i = 0; i < lines.length; i++) {
        if (i > 0) await page.keyboard.press('Enter');
        await page.keyboard.type(lines[i]);
      }
    } else if (now.tag === 'button') {
      await Promise.all([page.waitForURL(sentUrl, { timeout: STEP_TIMEOUT_MS }), page.keyboard.press('Enter')]);
      console.log(`a11y: keyboard alone: ${controls.length} controls in order, ${boxes} documents ticked, landed on ${page.url()}`);
      return;
    }
  }
  throw new Error('Tab never reached a submit button');
}

async function run() {
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: STEP_TIMEOUT_MS,
  });
  context.setDefaultTimeout(STEP_TIMEOUT_MS);
  const page = context.pages()[0] ?? await context.newPage();
  for (const url of [formUrl, ...otherPages]) await checkPage(page, url);
  await useFormByKeyboard(page);
}

run().then(() => {
  for (const line of problems) console.error(`a11y: ${line}`);
  finish(problems.length === 0 ? 0 : 1);
}, (err) => {
  for (const line of problems) console.error(`a11y: ${line}`);
  console.error(`a11y: ${err.message.split('\n')[0]}`);
  finish(1);
});
