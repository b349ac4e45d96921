// kmt html's site in Chromium, from file:// with no server: every link of
// every page is followed (a topic's page opens; a note opens as a popup
// over the topic and closes again), every picture has decoded at the size
// its PNG gives, preformatted lines keep their columns, and no page runs a
// script. Then the screenshot of the main topic.
//
//   node html_test.mjs SITE SCREENSHOT.png
import { check, finish, launch } from "./checks.mjs";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const [site, screenshot] = process.argv.slice(2).map((p) => resolve(p));
const browser = await launch();

// The size a PNG's head gives.
function pngSize(file) {
  const b = readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

const page = await browser.newPage();
let scripts = 0;
page.on("dialog", async (d) => {
  scripts++;
  await d.dismiss();
});
const pages = readdirSync(site).filter((f) => f.endsWith(".html")).sort();
for (const file of pages) {
  const url = "file://" + join(site, file);
  await page.goto(url);
  const links = await page.$$eval("a", (as) => as.map((a) => a.getAttribute("href")));
  for (const href of links) {
    if (href === "#") continue;
    if (href.startsWith("#")) {
      await page.goto(url + href);
      const shown = await page.$eval(href, (e) => getComputedStyle(e).display);
      check(shown === "block", `${file}: the note ${href} opens`);
      await page.click(href + " a[href='#']");
      const hidden = await page.$eval(href, (e) => getComputedStyle(e).display);
      check(hidden === "none", `${file}: the note ${href} closes`);
    } else {
      const response = await page.goto("file://" + join(site, href));
      check(response !== null && (await page.title()).length > 0, `${file}: ${href} opens`);
      await page.goto(url);
    }
  }
  const images = await page.$$eval("img", (is) =>
    is.map((i) => [i.getAttribute("src"), i.complete, i.naturalWidth, i.naturalHeight]));
  for (const [src, complete, w, h] of images) {
    const [pw, ph] = pngSize(join(site, src));
    check(complete && w === pw && h === ph, `${file}: ${src} decoded at ${pw} x ${ph} (got ${w} x ${h})`);
  }
  const pres = await page.$$eval("pre", (ps) =>
    ps.map((p) => [getComputedStyle(p).whiteSpace, getComputedStyle(p).fontFamily]));
  for (const [space, font] of pres) check(space === "pre" && /monospace/.test(font), `${file}: a preformatted line keeps its columns`);
}
check(scripts === 0, "no page ran a script");
await page.goto("file://" + join(site, "topic-0.html"));
await page.setViewportSize({ width: 800, height: 400 });
await page.screenshot({ path: screenshot });
await browser.close();
finish();
