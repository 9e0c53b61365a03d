/* The GTK backend module, carried inside the executable so that the install
 * folder stays a single program. Its pages are only read when a process
 * loads the window system; a launch handed over never touches them. */
    .section .rodata.velmora_backend,"a"
    .balign 64
    .globl velmora_backend_module_start
    .globl velmora_backend_module_end
velmora_backend_module_start:
    .incbin VELMORA_BACKEND_MODULE
velmora_backend_module_end:
    .section .note.GNU-stack,"",@progbits
