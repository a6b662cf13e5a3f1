// Empty until the kernel's services land.
