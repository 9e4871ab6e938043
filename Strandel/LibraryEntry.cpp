// libStrandel.so is the Strandel module linked in whole; this file only gives the shared library a
// source of its own. Loading the library runs no code beyond static initialisation: it starts no
// thread and touches no file.
