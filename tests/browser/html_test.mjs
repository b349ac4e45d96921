// kmt html's site in Chromium, from file:// with no server: every link of
// every page is followed (a topic's section shows, alone; a note opens as a
// popup over its topic and closes again, the topic staying), a page opened
// without a topic shows its first, every picture has decoded at the size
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
// The sections of the open page that show.
const shownSections = () =>
  page.$$eval("section", (ss) => ss.filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id));
const shows = (selector) => page.$eval(selector, (e) => getComputedStyle(e).display);
for (const file of pages) {
  const url = "file://" + join(site, file);
  await page.goto(url);
  const first = await page.$$eval("section", (ss) => ss.map((e) => e.id).slice(0, 1));
  const opened = await shownSections();
  check(opened.join() === first.join(), `${file}: opened alone, its first topic shows (${opened})`);
  const links = await page.$$eval("a", (as) =>
    as.map((a) => [a.getAttribute("href"), a.className, a.closest("section")?.id ?? ""]));
  for (const [href, kind, section] of links) {
    if (kind === "close") continue;  // followed with its note
    if (kind === "note") {
      await page.goto(url + href);
      check((await shows(href)) === "block", `${file}: the note ${href} opens`);
      check((await shownSections()).join() === section, `${file}: ${section} shows behind ${href}`);
      await page.click(href + " a.close");
      check((await shows(href)) === "none", `${file}: the note ${href} closes`);
      check((await shownSections()).join() === section, `${file}: ${section} shows after ${href} closes`);
    } else {
      // A topic of the same page is a navigation within it (no response).
      const response = await page.goto("file://" + join(site, href));
      const within = href.startsWith(file + "#");
      check((response !== null || within) && (await page.title()).length > 0, `${file}: ${href} opens`);
      const hash = href.indexOf("#");
      if (hash >= 0)
        check((await shownSections()).join() === href.slice(hash + 1), `${file}: ${href} shows its topic alone`);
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
await page.goto("file://" + join(site, "topics-0.html"));
await page.setViewportSize({ width: 800, height: 400 });
await page.screenshot({ path: screenshot });
await browser.close();
finish();
