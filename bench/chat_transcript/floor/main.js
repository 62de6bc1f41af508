// The floor page's entry: mounts the one component, as the interface mounts its root.
import { mount } from 'svelte';
import Floor from './Floor.svelte';

mount(Floor, { target: document.getElementById('floor') });
