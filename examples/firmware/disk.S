/* The image the example serves, in flash: VARNOLT_DISK, the path of an MSA
   file, is given by the build. */
    .section .rodata.disk_image, "a"
    .balign 4
    .global disk_image, disk_image_end
disk_image:
    .incbin VARNOLT_DISK
disk_image_end:
