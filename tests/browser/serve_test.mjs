// kmt serve in Chromium: the open page reloads by itself when the source is
// saved, and shows a build's diagnostic when the source is broken.
//
//   node serve_test.mjs URL SOURCE
import { check, finish, launch } from "./checks.mjs";
import { writeFileSync } from "node:fs";

const [url, source] = process.argv.slice(2);
const browser = await launch();
const page = await browser.newPage();
await page.goto(url + "topics-0.html");
check((await page.content()).includes("First words"), "the first build shows");
writeFileSync(source, ".TOPIC Main\r\nSaved again {Pop}\r\n.END\r\n.NOTE Pop\r\nA note\r\n.END\r\n");
try {
  await page.waitForFunction(() => document.body.innerText.includes("Saved again"), null, { timeout: 5000 });
  check(true, "the page reloads after a save");
} catch {
  check(false, "the page reloads after a save");
}
writeFileSync(source, ".TOPIC Main\r\nBroken {Nowhere}\r\n.END\r\n");
try {
  await page.waitForFunction(() => document.body.innerText.includes("error:"), null, { timeout: 5000 });
  check((await page.content()).includes("Saved again"), "the last good page stays behind the error");
} catch {
  check(false, "the diagnostic shows");
}
await browser.close();
finish();
