// What the browser tests share: Chromium through playwright-core, and a
// count of the checks that passed and failed.
import { chromium } from "playwright-core";

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
}

export const count = { passed: 0, failed: 0 };

export function check(ok, what) {
  if (ok) count.passed++;
  else {
    count.failed++;
    console.log("FAILED: " + what);
  }
}

export function finish() {
  console.log(`${count.passed} passed, ${count.failed} failed`);
  process.exit(count.failed ? 1 : 0);
}
