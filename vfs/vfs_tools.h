// The archive programs over the VFS library.
#pragma once

void VfsmakeMain();  // vfsmake archive[.VFS]
void VfsdumpMain();  // vfsdump archive[.VFS]
