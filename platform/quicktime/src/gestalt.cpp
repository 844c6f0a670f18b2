// placeholder until the ground services land
