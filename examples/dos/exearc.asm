; A DOS program with an archive behind its image: it finds its own file
; through its environment (the program's path follows the variables), reads
; the executable header for where the image ends, and writes the first
; entry's name of the archive found there to OUT.TXT.
;
;   nasm -f bin -DIMAGE=700 -o GAME.EXE exearc.asm
;
; IMAGE is the image's size in bytes, header included: 1024 ends on a page
; boundary (the last page full), 700 does not.
bits 16

%ifndef IMAGE
%define IMAGE 700
%endif

section header start=0 vstart=0
  db 'MZ'
  dw IMAGE % 512            ; bytes in the last page, 0 for a full one
  dw (IMAGE + 511) / 512    ; pages, the last included
  dw 0                      ; relocations
  dw 2                      ; header size in paragraphs
  dw 0x1000                 ; memory beyond the image: 64 KiB
  dw 0xFFFF
  dw 0                      ; SS, relative to the image
  dw 0xFFFE                 ; SP
  dw 0                      ; checksum
  dw 0                      ; IP
  dw 0                      ; CS, relative to the image
  dw 0x1C                   ; relocation table offset
  dw 0                      ; overlay
  times 32 - ($ - $$) db 0

section code start=32 vstart=0
start:
  mov ax, cs
  mov ds, ax
  mov ax, [es:0x2C]         ; the environment's segment, from the PSP
  mov es, ax
  xor di, di
.variables:                 ; "NAME=value" strings up to an empty one
  cmp word [es:di], 0
  je .path
  inc di
  jmp .variables
.path:
  add di, 4                 ; the two zero bytes and the count of strings
  mov si, path
.copy:
  mov al, [es:di]
  mov [si], al
  inc di
  inc si
  test al, al
  jnz .copy
  mov ax, 0x3D00            ; open the program's own file
  mov dx, path
  int 0x21
  jc fail
  mov [handle], ax
  mov bx, ax
  mov ah, 0x3F
  mov cx, 6
  mov dx, exe
  int 0x21
  jc fail
  mov ax, [exe + 4]         ; pages * 512, less what the last page leaves
  mov cx, [exe + 2]
  mov bx, 512
  mul bx
  test cx, cx
  jz .whole
  sub ax, 512
  sbb dx, 0
  add ax, cx
  adc dx, 0
.whole:
  add ax, 8                 ; past the archive's header
  adc dx, 0
  mov cx, dx
  mov dx, ax
  mov bx, [handle]
  mov ax, 0x4200
  int 0x21
  jc fail
  mov ah, 0x3F              ; the first entry's head, then its name
  mov bx, [handle]
  mov cx, 14
  mov dx, head
  int 0x21
  jc fail
  xor cx, cx
  mov cl, [head + 13]
  mov [nameLength], cx
  mov ah, 0x3F
  mov bx, [handle]
  mov dx, name
  int 0x21
  jc fail
  mov ah, 0x3C              ; OUT.TXT
  xor cx, cx
  mov dx, outName
  int 0x21
  jc fail
  mov bx, ax
  mov ah, 0x40
  mov cx, prefixLength
  mov dx, prefix
  int 0x21
  mov ah, 0x40
  mov cx, [nameLength]
  mov dx, name
  int 0x21
  mov ah, 0x40
  mov cx, 2
  mov dx, lineEnd
  int 0x21
  mov ah, 0x3E
  int 0x21
  mov ax, 0x4C00
  int 0x21
fail:
  mov ax, 0x4C01
  int 0x21

prefix: db 'first entry: '
prefixLength equ $ - prefix
lineEnd: db 13, 10
outName: db 'OUT.TXT', 0
  times IMAGE - 32 - ($ - $$) db 0

absolute IMAGE - 32
handle: resw 1
nameLength: resw 1
exe: resb 6
head: resb 14
name: resb 256
path: resb 128
