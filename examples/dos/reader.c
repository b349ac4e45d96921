/* A DOS reader of the kit's files, written from their formats alone (the
 * kit's section 5 manual pages), for bcc: bcc -Md -o READER.COM reader.c
 *
 *   READER OUT.TXT FILE...
 *
 * writes to OUT.TXT, for each file, what it is, in the words kmt info uses:
 * an archive with every entry's size and check value, checked against the
 * CRC-32 of its data; a help file (unscrambled) with each record's kind,
 * identifier and length; a language file with its messages by number; a
 * VIF picture with its size and a checksum of its pixels (the sum of their
 * bytes, 16 bits); a resource container with every entry's name, type,
 * identifier and size. Old-style C: bcc takes no prototypes with types. */
#include <stdio.h>
#include <string.h>

static unsigned long crcTable[256];
static unsigned char buf[4096];
static FILE *out;

static void makeCrcTable() {
  unsigned long c;
  int n, k;
  for (n = 0; n < 256; n++) {
    c = (unsigned long)n;
    for (k = 0; k < 8; k++) c = (c & 1) ? (0xEDB88320L ^ (c >> 1)) : (c >> 1);
    crcTable[n] = c;
  }
}

/* The help and language files store each byte rotated left by 3, XORed
 * with A5 and rotated left by 3 again. */
static int unscramble(b) int b; {
  b = ((b >> 3) | (b << 5)) & 0xFF;
  b ^= 0xA5;
  return ((b >> 3) | (b << 5)) & 0xFF;
}

static unsigned long word(p) unsigned char *p; {
  return (unsigned long)p[0] | ((unsigned long)p[1] << 8);
}

static unsigned long dword(p) unsigned char *p; {
  return word(p) | (word(p + 2) << 16);
}

static int byteAt(f, pos) FILE *f; long pos; {
  fseek(f, pos, 0);
  return fgetc(f) != EOF;
}

/* The library's ftell keeps 16 bits of a position, so the size is found by
 * seeking, which takes all 32: the first position that holds no byte. */
static long fileSize(f) FILE *f; {
  long known = 0, missing = 1, mid;
  while (byteAt(f, missing - 1)) {
    known = missing;
    missing <<= 1;
  }
  missing--;
  while (known < missing) {
    mid = known + (missing - known) / 2;
    if (byteAt(f, mid))
      known = mid + 1;
    else
      missing = mid;
  }
  fseek(f, 0L, 0);
  return known;
}

/* Eight upper-case hexadecimal digits, as kmt shows check values. */
static void hex(v) unsigned long v; {
  int shift;
  for (shift = 28; shift >= 0; shift -= 4) fputc("0123456789ABCDEF"[(int)((v >> shift) & 15)], out);
}

static char *plural(n, one, many) unsigned long n; char *one; char *many; {
  return n == 1 ? one : many;
}

static void archive(name, f, size) char *name; FILE *f; long size; {
  unsigned char head[14];
  char entry[256];
  long pos = 8, left;
  unsigned long count = 0, bytes = 0, crc, entrySize;
  int bad = 0, n, i, len;
  while (pos + 14 <= size) {
    fseek(f, pos, 0);
    if (fread(head, 1, 14, f) != 14) break;
    len = head[13];
    if (fread(entry, 1, len, f) != len) break;
    entry[len] = 0;
    entrySize = dword(head);
    crc = 0xFFFFFFFFL;
    for (left = (long)entrySize; left > 0; left -= n) {
      n = left > (long)sizeof buf ? (int)sizeof buf : (int)left;
      if (fread(buf, 1, n, f) != n) break;
      for (i = 0; i < n; i++) crc = crcTable[(int)((crc ^ buf[i]) & 0xFF)] ^ (crc >> 8);
    }
    if (left > 0) break;
    fprintf(out, "%s %lu ", entry, entrySize);
    hex(crc);
    fputc('\n', out);
    if (crc != dword(head + 8)) bad++;
    count++;
    bytes += entrySize;
    pos += 14 + len + (long)entrySize;
  }
  fprintf(out, "%s: VFS archive, version 1, %lu %s, %lu bytes of data\n", name, count,
          plural(count, "entry", "entries"), bytes);
  fprintf(out, "%lu %s, %s\n", count, plural(count, "entry", "entries"),
          bad || pos != size ? "errors found" : "all checks match");
}

/* The entries from offset 16: a 36-byte head, "ROB:" first, and its data;
 * a head without the signature is passed over 36 bytes at a time. */
static void container(name, f, size) char *name; FILE *f; long size; {
  unsigned char head[36];
  long pos = 16;
  unsigned long count = 0, entrySize;
  int len, i;
  while (pos + 36 <= size) {
    fseek(f, pos, 0);
    if (fread(head, 1, 36, f) != 36) break;
    pos += 36;
    if (memcmp(head, "ROB:", 4) != 0) continue;
    entrySize = dword(head + 9);
    len = head[19] > 16 ? 16 : head[19];
    for (i = 0; i < len; i++) fputc(head[20 + i] >= 32 && head[20 + i] < 127 ? head[20 + i] : '?', out);
    fprintf(out, " %d %d %lu%s\n", head[4], (int)(short)word(head + 7), entrySize,
            (head[5] & 0x10) ? " hidden" : "");
    count++;
    pos += (long)entrySize;
  }
  fprintf(out, "%s: resource container, %lu %s\n", name, count, plural(count, "entry", "entries"));
}

/* Reads n scrambled bytes at pos into buf, plain. */
static int plain(f, pos, n) FILE *f; long pos; int n; {
  int i;
  fseek(f, pos, 0);
  if (fread(buf, 1, n, f) != n) return 0;
  for (i = 0; i < n; i++) buf[i] = unscramble(buf[i]);
  return 1;
}

static void help(name, f, size) char *name; FILE *f; long size; {
  long index, at;
  unsigned long records, r;
  if (!plain(f, 0L, 8)) return;
  index = (long)dword(buf + 4);
  records = (unsigned long)((size - index) / 4);
  fprintf(out, "%s: help file, %ld bytes, %lu %s\n", name, size, records,
          plural(records, "record", "records"));
  for (r = 0; r < records; r++) {
    if (!plain(f, index + 4 * (long)r, 4)) return;
    at = (long)dword(buf);
    if (!plain(f, at, 5)) return;
    fprintf(out, "record %lu: kind %d, identifier %d, %lu bytes\n", r, buf[0],
            (int)(short)word(buf + 1), word(buf + 3));
  }
}

static void language(name, f, size) char *name; FILE *f; long size; {
  long pos = 0;
  unsigned long count = 0;
  int len, i;
  while (pos + 5 <= size) {
    if (!plain(f, pos, 5)) break;
    len = buf[4];
    count++;
    pos += 5 + len;
  }
  fprintf(out, "%s: language file, %lu %s\n", name, count, plural(count, "message", "messages"));
  for (pos = 0; pos + 5 <= size; pos += 5 + len) {
    plain(f, pos, 5);
    fprintf(out, "message %ld: ", (long)dword(buf));
    len = buf[4];
    plain(f, pos + 5, len);
    for (i = 0; i < len; i++) fputc(buf[i] >= 32 && buf[i] < 127 ? buf[i] : '?', out);
    fputc('\n', out);
  }
}

static void picture(name, f, size) char *name; FILE *f; long size; {
  unsigned int sum = 0;
  long left, start;
  int n, i;
  unsigned long width, height;
  if (fread(buf, 1, 14, f) != 14) return;
  width = word(buf + 9);
  height = word(buf + 11);
  fprintf(out, "%s: VIF %c.%c picture, %lu x %lu, kind %d, %ld bytes\n", name, buf[3], buf[5],
          width, height, buf[13], size);
  /* The pixels: after the 14-byte head for 1.0, after 4 reserved bytes
   * more for 2.0; 1.0 ends in a 4-byte trailer. */
  start = buf[3] == '2' ? 18L : 14L;
  left = buf[3] == '2' ? size - start : size - start - 4;
  fseek(f, start, 0);
  for (; left > 0; left -= n) {
    n = left > (long)sizeof buf ? (int)sizeof buf : (int)left;
    if (fread(buf, 1, n, f) != n) break;
    for (i = 0; i < n; i++) sum += buf[i];
  }
  fprintf(out, "pixels: sum %u\n", sum);
}

int main(argc, argv) int argc; char **argv; {
  FILE *f;
  long size;
  int a;
  unsigned char head[8];
  if (argc < 3) return 1;
  makeCrcTable();
  out = fopen(argv[1], "w");
  if (!out) return 1;
  for (a = 2; a < argc; a++) {
    f = fopen(argv[a], "rb");
    if (!f) {
      fprintf(out, "%s: cannot open\n", argv[a]);
      continue;
    }
    size = fileSize(f);
    memset(head, 0, sizeof head);
    fread(head, 1, 8, f);
    fseek(f, 0L, 0);
    if (memcmp(head, "VFS\032", 4) == 0)
      archive(argv[a], f, size);
    else if (memcmp(head, "RIF\032", 4) == 0)
      container(argv[a], f, size);
    else if (memcmp(head, "VIF", 3) == 0)
      picture(argv[a], f, size);
    else if (unscramble(head[0]) == 'a' && unscramble(head[1]) == 'a' &&
             unscramble(head[2]) == '1')
      help(argv[a], f, size);
    else
      language(argv[a], f, size);
    fclose(f);
  }
  fclose(out);
  return 0;
}
